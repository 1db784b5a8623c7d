"""GifWriter on the firmware, judged by Pillow: every colourspace, dithered and not, runs of 126
and 127 pixels, delays and the loop extension. The expected colours come from the writer's formulas,
worked out here anew."""
import io
import os
import random
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import boardtest  # noqa: E402

M = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]
RB_BAYER = [[63 * m // 15 for m in row] for row in M]
G_BAYER = [[31 * m // 15 for m in row] for row in M]
SPACES = {"RGB565": 1, "RGB565_SWAPPED": 3, "BGR565": 5, "BGR565_SWAPPED": 7, "L8": 9}
SIZES = [(9, 14), (127, 1), (13, 11)]


def table_colour(space, index):
    if space == "L8":
        g = int(255 * index / 127 + 0.5)
        return (g, g, g)
    two = lambda v: 85 * v  # noqa: E731
    hi, mid, lo = two((index >> 5) & 3), int(255 * ((index >> 2) & 7) / 7 + 0.5), two(index & 3)
    return (lo, mid, hi) if space.startswith("BGR") else (hi, mid, lo)


def index_of(space, dither, data, i, x, y):
    if space == "L8":
        return data[i] >> 1
    p = data[2 * i] | data[2 * i + 1] << 8
    if space.endswith("SWAPPED"):
        p = (p >> 8) | (p & 0xff) << 8
    top, middle, bottom = p >> 11, (p >> 5) & 63, p & 31
    if not dither:
        return (top >> 3) << 5 | (middle >> 3) << 2 | bottom >> 3
    t = max(0, (top << 3) - RB_BAYER[x % 4][y % 4])
    m = max(0, (middle << 2) - G_BAYER[x % 4][(y + 2) % 4])
    u = max(0, (bottom << 3) - RB_BAYER[(x + 2) % 4][y % 4])
    return (t >> 6) << 5 | (m >> 5) << 2 | u >> 6


def cases():
    rnd = random.Random(26)
    for space in SPACES:
        for dither in (False, True):
            for w, h in SIZES:
                size = w * h * (1 if space == "L8" else 2)
                frames = [bytes(rnd.randrange(256) for _ in range(size)) for _ in range(2)]
                # A corner of full white: index 0x5F at column 3 of row 0 when dithered.
                if space != "L8":
                    frames[0] = b"\xff" * 8 + frames[0][8:]
                yield "%s%d_%dx%d" % (space.lower(), dither, w, h), space, dither, w, h, frames


PROGRAM = """
import displayio, gifio
for name, space, dither, w, h, delays, loop in %r:
    frames = []
    for i in range(len(delays)):
        with open('/%%s_%%d.bin' %% (name, i), 'rb') as f:
            frames.append(f.read())
    with gifio.GifWriter('/%%s.gif' %% name, w, h, getattr(displayio.Colorspace, space), loop=loop,
                         dither=dither) as g:
        for frame, delay in zip(frames, delays):
            if delay is None:
                g.add_frame(frame)
            else:
                g.add_frame(frame, delay)
print('written')
"""


class GifWriterTest(boardtest.HardwareTest):
    def test_pillow_reads_every_form(self):
        files, runs, expect = {}, [], {}
        for n, (name, space, dither, w, h, frames) in enumerate(cases()):
            delays, loop = [(None, 0.25), (0, 655), (0.005, 0.1)][n % 3], n % 2 == 0
            for i, frame in enumerate(frames):
                files["%s_%d.bin" % (name, i)] = frame
            runs.append((name, space, dither, w, h, delays, loop))
            expect[name] = (space, dither, w, h, frames, delays, loop)
        out, flash = self.run_with_files(PROGRAM % (runs,), files, timeout=300)
        self.assertEqual(out, "written\n")
        for name, (space, dither, w, h, frames, delays, loop) in expect.items():
            with self.subTest(name):
                data = self.fetch(flash, name + ".gif")
                runs_ = -(-w * h // 126)
                size = 13 + 384 + (19 if loop else 0) + 1
                for d in delays:
                    size += w * h + 2 * runs_ + 14 + (0 if d is not None and d < 0.01 else 8)
                self.assertEqual(len(data), size)
                im = Image.open(io.BytesIO(data))
                self.assertEqual(im.n_frames, 2)
                self.assertEqual(im.info.get("loop"), 0 if loop else None)
                for i, (frame, delay) in enumerate(zip(frames, delays)):
                    im.seek(i)
                    hundredths = 10 if delay is None else int(delay * 100)
                    if hundredths:
                        self.assertEqual(im.info.get("duration"), hundredths * 10)
                    elif i == 0:
                        self.assertNotIn("duration", im.info)
                    want = [table_colour(space, index_of(space, dither, frame, y * w + x, x, y))
                            for y in range(h) for x in range(w)]
                    self.assertEqual(list(im.convert("RGB").getdata()), want, "frame %d" % i)
                if dither and space != "L8":
                    im.seek(0)
                    self.assertEqual(im.convert("RGB").getpixel((0, 0)), table_colour(space, 0x7f))
                    if w > 3:
                        self.assertEqual(im.convert("RGB").getpixel((3, 0)), table_colour(space, 0x5f))

    def test_bitmaps_with_padded_rows(self):
        # A Bitmap's rows are whole 32-bit words: 16-bit pixels at an odd width and 8-bit ones at a
        # width not a multiple of 4 leave a tail after each row, which is no pixel of the picture.
        rnd = random.Random(5)
        runs = []
        for space, w, h, dither in (("RGB565", 3, 2, False), ("RGB565_SWAPPED", 5, 4, True), ("BGR565", 1, 3, False),
                                    ("L8", 5, 3, False), ("L8", 6, 2, True), ("L8", 127, 2, False),
                                    ("RGB565", 4, 3, False)):
            depth = 8 if space == "L8" else 16
            values = [rnd.randrange(1 << depth) for _ in range(w * h)]
            runs.append(("%s_%dx%d" % (space.lower(), w, h), space, w, h, dither, depth, values))
        program = """
import displayio, gifio
for name, space, w, h, dither, depth, values in %r:
    b = displayio.Bitmap(w, h, 1 << depth)
    b.fill((1 << depth) - 1)  # the row tails too
    for i, v in enumerate(values):
        b[i %% w, i // w] = v
    with gifio.GifWriter('/%%s.gif' %% name, w, h, getattr(displayio.Colorspace, space), dither=dither) as g:
        g.add_frame(b)
print('written')
""" % (runs,)
        out, flash = self.run_with_files(program)
        self.assertEqual(out, "written\n")
        for name, space, w, h, dither, depth, values in runs:
            with self.subTest(name):
                data = b"".join(v.to_bytes(depth // 8, "little") for v in values)
                im = Image.open(io.BytesIO(self.fetch(flash, name + ".gif")))
                want = [table_colour(space, index_of(space, dither, data, y * w + x, x, y))
                        for y in range(h) for x in range(w)]
                self.assertEqual(list(im.convert("RGB").getdata()), want)

    def test_errors_on_the_board(self):
        program = boardtest.ATTEMPT, """
import displayio, gifio, io, os
attempt(lambda: gifio.GifWriter('/bad.gif', 2, 2, displayio.Colorspace.RGB888))
print(os.stat('/bad.gif')[6])
for i in range(10):
    attempt(lambda: gifio.GifWriter('/bad.gif', 2, 2, displayio.Colorspace.RGB888))
attempt(lambda: open('/bad.gif', 'ab').write(b'x'))
attempt(lambda: gifio.GifWriter(io.StringIO(), 2, 2, displayio.Colorspace.L8))
attempt(lambda: gifio.GifWriter('/w.gif', 0, 2, displayio.Colorspace.L8))
b = io.BytesIO()
g = gifio.GifWriter(b, 2, 2, displayio.Colorspace.L8, loop=False)
attempt(lambda: g.add_frame(bytearray(3)))
attempt(lambda: g.add_frame(bytearray(4), delay=655.5))
g.add_frame(displayio.Bitmap(4, 1, 256))
g.deinit()
g.deinit()
attempt(lambda: g.add_frame(bytearray(4)))
print(len(b.getvalue()), b.getvalue()[-1], b.write(b'!'))
"""
        out, _ = self.run_with_files(program)
        self.assertEqual(out, "TypeError unsupported colorspace for GifWriter\n0\n"
                         + "TypeError unsupported colorspace for GifWriter\n" * 10 + "ok\n"
                         "TypeError file must be a file opened in byte mode\n"
                         "ValueError width must be 1-65535\n"
                         "IndexError index out of range\nValueError delay must be <= 655\n"
                         "ValueError Object has been deinitialized and can no longer be used. Create a new object.\n"
                         "426 59 1\n")


if __name__ == "__main__":
    boardtest.main()
