"""Objects whose work runs a program's code halfway: files on a block device written in Python
whose readblocks or writeblocks calls back into the object being served (deinit, the same method
again, a collection) or changes what a display refresh is drawing. The object refuses with
ValueError "Object is in use", the running call ends with the result it would have had alone,
and nothing crashes (the sanitized twin runs this too). The device's own volume is refused to its
code while an operation on it is halfway (OSError 16), and a dropped file's close waits until
the device call is over. And the built-in objects a program can reach (the console's grids and
palette, the built-in font's bitmap) refuse changes that would outlive the run."""
import io
import os
import sys
import textwrap

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import HardwareTest, main  # noqa: E402

FONT = os.environ["TW_UNIFONT"]


def noise(w, h, seed):
    return bytes((x * 7 + y * 13 + seed * 31 + (x * y) % 11) % 256 for y in range(h) for x in range(w))


def files():
    """A GIF of several frames, an 8-bit BMP and a JPEG, each spanning many blocks."""
    frames = [Image.frombytes("P", (64, 48), noise(64, 48, i)) for i in range(4)]
    for f in frames:
        f.putpalette([v for i in range(256) for v in (i, 255 - i, (i * 5) % 256)])
    gif = io.BytesIO()
    frames[0].save(gif, "GIF", save_all=True, append_images=frames[1:], duration=40, loop=0)
    bmp = io.BytesIO()
    frames[1].save(bmp, "BMP")
    jpg = io.BytesIO()
    Image.frombytes("RGB", (64, 64), noise(64 * 3, 64, 5)).save(jpg, "JPEG", quality=90)
    with open(FONT, "rb") as f:
        font = f.read()
    return {"a.gif": gif.getvalue(), "a.bmp": bmp.getvalue(), "a.jpg": jpg.getvalue(), "font.bin": font}


# A RAM disk whose next block read or write runs the hook once, inside whatever call made it.
SETUP = """
import gc, os, storage, displayio, gifio, jpegio, lvfontio, terminalio
class Disk:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.hook = None
    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]
        self.run_hook()
    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf
        self.run_hook()
    def run_hook(self):
        h, self.hook = self.hook, None
        if h is not None:
            h()
    def ioctl(self, op, arg):
        return len(self.data) // 512 if op == 4 else None
disk = Disk(200)
storage.VfsFat.mkfs(disk)
os.mkdir('/d')
storage.mount(storage.VfsFat(disk), '/d')
for name in ('a.gif', 'a.bmp', 'a.jpg', 'font.bin'):
    with open('/d/' + name, 'wb') as f:
        f.write(open('/' + name, 'rb').read())
def attempt(f):
    try:
        r = f()
        return 'ok' if r is None else r
    except OSError as e:
        return 'OSError %d' % e.errno
    except Exception as e:
        return '%s %s' % (type(e).__name__, e)
def soon(*fs):
    # What each inner call gave is kept for the print after the outer call.
    got = []
    disk.hook = lambda: got.extend(attempt(f) for f in fs)
    return got
def pixels(b):
    return bytes(b[x, y] & 0xFF for y in range(b.height) for x in range(b.width))
"""

PROGRAM = SETUP + """
# The GIF player, torn down or entered again from its own read.
plain = gifio.OnDiskGif('/d/a.gif')
plain.next_frame()
want = [pixels(plain.bitmap)]
plain.next_frame()
want.append(pixels(plain.bitmap))
for name, inner in (('deinit', lambda g: (g.deinit, gc.collect)), ('next_frame', lambda g: (g.next_frame,)),
                    ('bitmap deinit', lambda g: (g.bitmap.deinit,))):
    g = gifio.OnDiskGif('/d/a.gif')
    got = soon(*inner(g))
    r = attempt(g.next_frame)
    print('gif', name, got, r if type(r) is str else pixels(g.bitmap) == want[0])
    r = attempt(g.next_frame)
    print('  then', r if type(r) is str else pixels(g.bitmap) == want[1])

# The GIF writer: its frame goes out while the device's code closes it or adds another.
bm = displayio.Bitmap(32, 32, 256)
for i in range(32 * 32):
    bm[i] = i % 251
for name, n in (('deinit', 0), ('add_frame', 1)):
    w = gifio.GifWriter('/d/w%d.gif' % n, 32, 32, displayio.Colorspace.L8)
    got = soon(w.deinit if n == 0 else lambda: w.add_frame(bm), gc.collect)
    print('gifwriter', name, got, attempt(lambda: w.add_frame(bm)), attempt(lambda: w.add_frame(bm)), attempt(w.deinit))
    with open('/d/w%d.gif' % n, 'rb') as f:
        open('/w%d.gif' % n, 'wb').write(f.read())

# The JPEG decoder, opened again or decoding again inside its own read, its bitmap released.
def decoded(setup=None):
    d = jpegio.JpegDecoder()
    size = d.open('/d/a.jpg')
    b = displayio.Bitmap(size[0], size[1], 65536)
    got = setup(d, b) if setup else []
    r = attempt(lambda: d.decode(b))
    return got, r, b
_, _, ref = decoded()
want = pixels(ref)
jpeg_bytes = open('/a.jpg', 'rb').read()
for name, inner in (('open', lambda d, b: soon(lambda: d.open(jpeg_bytes))),
                    ('decode', lambda d, b: soon(lambda: d.decode(b))),
                    ('bitmap deinit', lambda d, b: soon(b.deinit))):
    got, r, b = decoded(inner)
    print('jpeg', name, got, r, attempt(lambda: pixels(b) == want))

# A terminal drawing with an on-disk font whose glyph read writes to the terminal again.
def terminal():
    f = lvfontio.OnDiskFont('/d/font.bin')
    w, h = f.get_bounding_box()
    tg = displayio.TileGrid(f.bitmap, pixel_shader=displayio.Palette(2), width=16, height=2, tile_width=w,
                            tile_height=h)
    return f, tg, terminalio.Terminal(tg, f)
f, tg, t = terminal()
t.write('abcdefghij')
def cells(f, tg):
    w, h = f.get_bounding_box()
    return [f.bitmap[tg[i, 0] * w + x, y] for i in range(10) for x in range(w) for y in range(h)]
want = cells(f, tg)
f, tg, t = terminal()
got = soon(lambda: t.write('XYZ'))
r = attempt(lambda: t.write('abcdefghij'))
print('terminal write', got, r, t.cursor_x, cells(f, tg) == want)
got = soon(f.__del__, f.bitmap.deinit, gc.collect)
print('font closed', got, attempt(lambda: t.write('klm')), t.cursor_x)

# The volume itself, asked for by its device's code halfway through an operation on it; and a
# dropped file, collected there, closed once the device call is over with its data.
def drop():
    f = open('/d/log.txt', 'w')
    f.write('kept line\\n')
drop()
got = soon(lambda: os.listdir('/d'), lambda: open('/d/a.bmp').close(), lambda: os.stat('/d/a.gif')[6], gc.collect)
print('volume', len(open('/d/a.gif', 'rb').read()), got)
gc.collect()
print('dropped', open('/d/log.txt').read() == 'kept line\\n', os.listdir('/d'))

# A display refresh drawing an on-disk bitmap, while the device's code changes what it draws.
import board, busdisplay, fourwire
displayio.release_displays()
bus = fourwire.FourWire(board.SPI1(), command=board.TFT_DC, chip_select=board.TFT_CS, reset=board.TFT_RESET)
d = busdisplay.BusDisplay(bus, b'', width=64, height=48, auto_refresh=False)
odb = displayio.OnDiskBitmap('/d/a.bmp')
def tree():
    g = displayio.Group()
    for i in range(2):
        g.append(displayio.TileGrid(displayio.Bitmap(64, 64, 2), pixel_shader=displayio.Palette(2)))
    a = displayio.TileGrid(odb, pixel_shader=odb.pixel_shader, x=10)
    g.append(a)
    d.root_group = g
    return g, a
def empty(g):
    while len(g):
        g.pop()
cases = [
    ('refresh', lambda g, a: d.refresh()),
    ('group emptied', lambda g, a: (empty(g), gc.collect())),
    ('grid moved', lambda g, a: (setattr(a, 'x', 5000), setattr(a, 'flip_x', True), setattr(a, 'transpose_xy', True),
                                 setattr(g, 'scale', 7), setattr(g, 'x', -3000))),
    ('bitmap swapped', lambda g, a: (setattr(a, 'bitmap', displayio.Bitmap(64, 48, 2)),
                                     setattr(a, 'pixel_shader', displayio.ColorConverter()))),
    ('bitmap deinit', lambda g, a: g[0].bitmap.deinit()),
    ('root replaced', lambda g, a: setattr(d, 'root_group', displayio.Group())),
    ('rotated', lambda g, a: setattr(d, 'rotation', 90)),
    ('grown', lambda g, a: [g.append(displayio.Group()) for i in range(50)] and None),
    ('released', lambda g, a: displayio.release_displays()),
]
for name, change in cases:
    g, a = tree()
    got = soon(lambda: change(g, a) and None)
    print('display', name, attempt(d.refresh), got, len(g), attempt(d.refresh) if name != 'released' else '')
    if name != 'released':
        d.rotation = 0
print('done')
"""

WANT = """\
gif deinit ['ValueError Object is in use', 'ok'] True
  then True
gif next_frame ['ValueError Object is in use'] True
  then True
gif bitmap deinit ['ok'] ValueError Object has been deinitialized and can no longer be used. Create a new object.
  then ValueError Object has been deinitialized and can no longer be used. Create a new object.
gifwriter deinit ['ValueError Object is in use', 'ok'] ok ok ok
gifwriter add_frame ['ValueError Object is in use', 'ok'] ok ok ok
jpeg open ['ValueError Object is in use'] ok True
jpeg decode ['ValueError Object is in use'] ok True
jpeg bitmap deinit ['ok'] ValueError Object has been deinitialized and can no longer be used. Create a new object. \
ValueError Object has been deinitialized and can no longer be used. Create a new object.
terminal write ['ValueError Object is in use'] 10 10 True
font closed ['ValueError Object is in use', 'ok', 'ok'] 3 13
volume %d ['OSError 16', 'OSError 16', 'OSError 16', 'ok']
dropped True ['a.gif', 'a.bmp', 'a.jpg', 'font.bin', 'w0.gif', 'w1.gif', 'log.txt']
display refresh True ['ok'] 3 True
display group emptied True ['ok'] 0 True
display grid moved True ['ok'] 3 True
display bitmap swapped True ['ok'] 3 True
display bitmap deinit True ['ok'] 3 True
display root replaced True ['ok'] 3 True
display rotated True ['ok'] 3 True
display grown True ['ok'] 53 True
display released True ['ok'] 3 \n\
done
"""

# Run one changes the built-in objects where it can; run two, after a reload, finds them as the
# board made them.
BUILTIN_STATE = """
import displayio, terminalio
g = displayio.TARNWICK_TERMINAL
b = terminalio.FONT.bitmap
grids = [g[0], g[1], g[2]]
glyph = [b[x, y] for x in range(33 * 6, 34 * 6) for y in range(12)]
print('state', [(t.hidden, t.x, t.y, t.flip_x, t.flip_y, t.transpose_xy) for t in grids],
      [t.pixel_shader[1] for t in grids], b.width, sum(glyph))
"""

BUILTIN_CHANGE = """
def attempt(f):
    try:
        f()
        return 'ok'
    except Exception as e:
        return '%s %s' % (type(e).__name__, e)
t, p = grids[0], grids[0].pixel_shader
def store(): p[1] = 0x123456
print([attempt(f) for f in (b.deinit, lambda: setattr(t, 'hidden', True), lambda: setattr(t, 'x', 7),
                            lambda: setattr(t, 'flip_x', True), lambda: setattr(t, 'transpose_xy', True), store,
                            lambda: p.make_transparent(1), lambda: setattr(p, 'dither', True),
                            lambda: setattr(grids[1], 'y', 3), lambda: g.sort(key=lambda m: -m.y),
                            lambda: setattr(t, 'bitmap', displayio.Bitmap(6, 12, 2)), lambda: g.append(displayio.Group()))])
print(b.width, b[33 * 6 + 1, 3], g[0] is grids[0], t.hidden, t.x, p[1], p.is_transparent(1), grids[1].y)
"""


class ReentryTest(HardwareTest):
    def test_objects_served_by_python_code_refuse_reentry(self):
        data = files()
        got, log, status = self.run_programs(textwrap.dedent(PROGRAM), files=data, timeout=120)
        self.assertEqual((got, status), (WANT % len(data["a.gif"]), 0), "\n--- log\n" + log[-3000:])

    def test_the_gif_writer_files_are_whole(self):
        # The two frames that went out, one around the refused calls, make a GIF a decoder reads to
        # its end, the same picture twice.
        data = files()
        flash = self.drive(self.exe(), [textwrap.dedent(PROGRAM)], data)
        from board_console import Board
        with Board([self.exe(), "--no-rt", "--vm-runs=2", "--flash=" + flash], console="pipe", timeout=120,
                   cwd=self.tmp) as b:
            self.assertEqual(b.wait(), 0)
        for name in ("w0.gif", "w1.gif"):
            im = Image.open(io.BytesIO(self.fetch(flash, name)))
            self.assertEqual(im.n_frames, 2, name)
            frames = []
            for i in range(2):
                im.seek(i)
                frames.append(im.convert("L").tobytes())
            self.assertEqual(frames[0], frames[1], name)
            self.assertEqual(len(set(frames[0])) > 100, True, name)

    def test_builtin_objects_are_the_board_s_again_at_each_run(self):
        # A program may hide, move and flip the console's grids, recolour its palette and reorder
        # the splash; the next run finds them as the board made them. The grids take no heap
        # object, and the splash no new layer.
        got, log, status = self.run_programs((BUILTIN_STATE, BUILTIN_CHANGE), BUILTIN_STATE)
        lines = got.splitlines()
        self.assertEqual(status, 0, log)
        self.assertEqual(lines[0], lines[3], got)
        self.assertEqual(lines[1], "['ok'" + ", 'ok'" * 9 + ", 'RuntimeError Read-only'" * 2 + "]", got)
        self.assertEqual(lines[2].split()[0], lines[0].split()[-2], got)
        self.assertEqual(lines[2].split()[2:], ["False", "True", "7", "1193046", "True", "3"], got)

    def exe(self):
        from boardtest import TEST_BOARD
        return TEST_BOARD


if __name__ == "__main__":
    main()
