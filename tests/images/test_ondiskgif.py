"""OnDiskGif on the firmware, playing files assembled from Pillow's frames and copied to the drive
with mtools: after each next_frame() the Bitmap equals the composite built here from Pillow's
indices and tables, in both forms; the file rules, the limits and a flash read fault."""
import os
import random
import sys

import gifparts

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import boardtest  # noqa: E402

PLAY = """
import gifio
for name, forms, calls in %r:
    for use_palette in forms:
        g = gifio.OnDiskGif('/' + name, use_palette=use_palette)
        print(name, use_palette, g.width, g.height, g.frame_count, g.duration, g.min_delay, g.max_delay,
              g.palette is None)
        for k in range(calls):
            d = g.next_frame()
            print(d, bytes(memoryview(g.bitmap)).hex())
            if use_palette:
                p = g.palette
                print(','.join('%%x%%s' %% (p[i], 't' if p.is_transparent(i) else '') for i in range(256)))
        g.deinit()
"""


def palette_of(rnd, n):
    return [rnd.randrange(256) for _ in range(3 * n)]


def files():
    """{name: (canvas, global table, frames)}."""
    rnd = random.Random(2610)
    shared = palette_of(rnd, 16)
    frame = lambda w, h, palette, **kw: dict(  # noqa: E731
        gifparts.pillow_frame(w, h, [rnd.randrange(len(palette) // 3) for _ in range(w * h)], palette,
                              kw.pop("interlace", False)), **kw)
    g0 = frame(20, 17, shared, x=0, y=0, delay=7, interlace=True)
    g1 = frame(16, 16, shared, x=12, y=5)
    g2 = frame(4, 3, shared, x=0, y=0, delay=0, transparent=3)
    l0 = frame(16, 16, palette_of(rnd, 4), x=0, y=0, local=True, delay=25, interlace=True)
    l1 = frame(16, 16, palette_of(rnd, 8), x=2, y=1, local=True, delay=12, transparent=5)
    single = frame(8, 8, shared, x=0, y=0, delay=3)
    e0 = frame(320, 2, shared, x=0, y=0, delay=1)
    e1 = frame(321, 1, shared, x=0, y=0, delay=5)
    return {
        "global3.gif": ((20, 17), bytes(g0["table"]), [g0, g1, g2]),
        "local2.gif": ((16, 16), None, [l0, l1]),
        "single.gif": ((8, 8), bytes(single["table"]), [single]),
        "edge320.gif": ((320, 2), bytes(e0["table"]), [e0, e1]),
    }


class OnDiskGifTest(boardtest.HardwareTest):
    def check_run(self, out, name, canvas, table, frames, use_palette, calls):
        w, h = canvas
        head = out.pop(0).split()
        delays = [(f.get("delay") or 0) * 10 for f in frames]
        self.assertEqual(head[:5], [name, str(use_palette), str(w), str(h), str(len(frames))])
        for got, want in zip(head[5:8], (sum(delays), min(delays), max(delays))):
            self.assertAlmostEqual(float(got), want / 1000, places=5)
        self.assertEqual(head[8], str(not use_palette))
        palette = gifparts.pillow_frame(1, 1, [0], list(table))["palette"] if table else None
        states = gifparts.composite(canvas, palette, frames, use_palette)
        bpp = 8 if use_palette else 16
        stride = (w * bpp + 31) // 32 * 4
        for k in range(calls):
            delay, data = out.pop(0).split()
            f = k % len(frames)
            self.assertAlmostEqual(float(delay), 0 if frames[f]["width"] > 320 else delays[f] / 1000, places=5)
            raw = bytes.fromhex(data)
            got = [raw[y * stride + x] if bpp == 8 else raw[y * stride + 2 * x] | raw[y * stride + 2 * x + 1] << 8
                   for y in range(h) for x in range(w)]
            values, loaded, t = states[f]
            self.assertEqual(got, values, "%s call %d" % (name, k))
            if use_palette:
                want = ",".join("%x%s" % (r << 16 | g << 8 | b, "t" if i == t else "")
                                for i, (r, g, b) in enumerate(loaded))
                self.assertEqual(out.pop(0), want, "%s call %d" % (name, k))

    def test_frames_equal_the_composite(self):
        made = files()
        plays = [(name, (False, True), 2 * len(frames) + 1) for name, (_, _, frames) in made.items()]
        out, _ = self.run_with_files(PLAY % (plays,), {n: gifparts.assemble(c, t, f) for n, (c, t, f) in made.items()},
                                     timeout=120)
        lines = out.splitlines()
        for name, forms, calls in plays:
            canvas, table, frames = made[name]
            for use_palette in forms:
                with self.subTest(name=name, use_palette=use_palette):
                    self.check_run(lines, name, canvas, table, frames, use_palette, calls)
        self.assertEqual(lines, [])

    def test_files_and_limits(self):
        rnd = random.Random(5)
        pal = palette_of(rnd, 2)
        one = gifparts.pillow_frame(2, 2, [0, 1, 1, 0], pal)
        ok = gifparts.assemble((2, 2), bytes(one["table"]), [dict(one, x=0, y=0, delay=4)])
        wide = gifparts.assemble((321, 1), bytes(one["table"]), [dict(one, x=0, y=0)])
        empty = gifparts.assemble((0, 2), bytes(one["table"]), [dict(one, x=0, y=0)])
        program = boardtest.ATTEMPT, """
            import gc, gifio
            attempt(lambda: gifio.OnDiskGif('/wide.gif'))
            attempt(lambda: gifio.OnDiskGif('/junk.gif'))
            attempt(lambda: gifio.OnDiskGif('/empty.gif'))
            attempt(lambda: gifio.OnDiskGif('/none.gif'))
            attempt(lambda: gifio.OnDiskGif(open('/ok.gif')))
            attempt(lambda: gifio.OnDiskGif(b'/ok.gif'))
            attempt(lambda: gifio.OnDiskGif('/ok.gif', True))
            g = gifio.OnDiskGif(filename='/ok.gif')
            print(g.width, g.frame_count, g.next_frame(), type(g.width).__name__, type(g.duration).__name__)
            f = open('/ok.gif', 'rb')
            with gifio.OnDiskGif(f) as g2:
                print(g2.next_frame())
            print(len(f.read()))
            attempt(lambda: g2.bitmap)
            f.close()
            attempt(lambda: gifio.OnDiskGif(f))
            f3 = open('/ok.gif', 'rb')
            g3 = gifio.OnDiskGif(f3)
            f3.close()
            attempt(lambda: g3.next_frame())
            attempt(lambda: g2.next_frame())
            g2.deinit()
            attempt(lambda: setattr(g, 'width', 3))
            for i in range(10):
                gifio.OnDiskGif('/ok.gif')
            gc.collect()
            before = gc.mem_free()
            one = gifio.OnDiskGif('/ok.gif')
            one.next_frame()
            one_size = before - gc.mem_free()
            one = None
            for i in range(1000):
                gifio.OnDiskGif('/ok.gif').next_frame()
            gc.collect()
            # A stale word on the machine stack may still hold the last player; a leak holds them all.
            kept = before - gc.mem_free()
            print(kept <= one_size, one_size > 0)
        """
        out, _ = self.run_with_files(program, {"ok.gif": ok, "wide.gif": wide, "empty.gif": empty,
                                                     "junk.gif": b"GIF89a\x01"})
        self.assertEqual(out, "ValueError width must be <= 320\nValueError Invalid file\nValueError Invalid file\nOSError 2\n"
                         "TypeError file must be a file opened in byte mode\n"
                         "TypeError file must be a file opened in byte mode\n"
                         "TypeError extra positional arguments given\n"
                         "2 1 0.04 int float\n0.04\n1\n"
                         "ValueError Object has been deinitialized and can no longer be used. Create a new object.\n"
                         "OSError 5\nok\n"
                         "ValueError Object has been deinitialized and can no longer be used. Create a new object.\n"
                         "AttributeError can't set attribute 'width'\nTrue True\n")

    def test_flash_read_fault(self):
        rnd = random.Random(9)
        pal = palette_of(rnd, 16)
        big = gifparts.pillow_frame(160, 120, [rnd.randrange(16) for _ in range(160 * 120)], pal)
        data = gifparts.assemble((160, 120), bytes(big["table"]), [dict(big, x=0, y=0, delay=2)])
        program = boardtest.ATTEMPT, """
            import gifio
            attempt(lambda: gifio.OnDiskGif('/big.gif'))
            print('after')
        """
        exe = boardtest.PRODUCTION_BOARD
        flash = self.drive(exe, [program])
        src = self.tmp + "/big.gif"
        with open(src, "wb") as f:
            f.write(data)
        boardtest.mtools("mcopy", "-o", "-i", flash, src, "::big.gif")
        with open(flash, "rb") as f:
            offset = f.read().index(data[:64])
        argv = [exe, "--no-rt", "--vm-runs=2", "--flash=" + flash, "--flash-fault=r:%d:1000000" % (offset + len(data) - 100)]
        with boardtest.Board(argv, console="pipe", timeout=60, cwd=self.tmp) as b:
            b.wait()
            self.assertEqual(boardtest.programs_output(b.output), "OSError 5\nafter\n")


if __name__ == "__main__":
    boardtest.main()
