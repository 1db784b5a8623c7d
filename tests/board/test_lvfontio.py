"""lvfontio.OnDiskFont on the board, over fonts of tools/mklvfont.py on the drive: its members,
its argument and file errors, and fonts made and dropped across collections and runs; and the
console terminal drawing with the font file that TARNWICK_TERMINAL_FONT names, judged by Pillow."""
import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import DONE, WAIT_LINES, BoardTest, main, mtools, strip_osc  # noqa: E402

FONTS = os.environ["TW_LVFONT_DIR"]
UNIFONT = os.environ["TW_UNIFONT"]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "display"))

TERMINAL = """import supervisor, displayio
supervisor.reset_terminal(240, 240)
g = displayio.TARNWICK_TERMINAL[0]
print('A\u00e9\u4e00z')
tiles = [g[x, y] for y in range(g.height) for x in range(g.width)]
print(g.tile_width, g.tile_height, g.width, g.height, g.bitmap.width // g.tile_width)
space = max(set(tiles), key=tiles.count)
b = g.bitmap
for t in [t for t in tiles if t != space] if b.width > 600 else []:
    print('cell', t, ' '.join(''.join(str(b[t * 8 + x, y]) for x in range(8)) for y in range(16)))
"""

CODE = """import gc, lvfontio
F = '/fonts/slots.lvfontbin'
f = lvfontio.OnDiskFont(F, max_glyphs=5)
b = f.bitmap
print(type(f).__name__, f.get_bounding_box(), b is f.bitmap, type(b).__name__, b.width, b.height)
print(lvfontio.OnDiskFont(file_path=F, max_glyphs=65536 + 3).bitmap.width)
print(lvfontio.OnDiskFont('/fonts/adv8_16.lvfontbin').get_bounding_box())
cases = [((), {}), ((F, 4, 5), {}), ((F,), {'size': 3}), ((5,), {}), (('/fonts/none.lvfontbin',), {}),
         (('/nowhere/x',), {}), ((F, 0), {}), (('/fonts/bpp8.lvfontbin',), {}), (('/code.py',), {})]
for args, kw in cases:
    try:
        lvfontio.OnDiskFont(*args, **kw)
        print('made')
    except Exception as e:
        print(type(e).__name__, e)
for i in range(40):
    lvfontio.OnDiskFont(F, 2)
    gc.collect()
kept = lvfontio.OnDiskFont(F)
print('done')
"""

WANT = """OnDiskFont (8, 8) True Bitmap 40 8
24
(8, 8)
TypeError 'file_path' argument required
TypeError extra positional arguments given
TypeError unexpected keyword argument 'size'
TypeError can't convert 'int' object to str implicitly
ValueError File not found
ValueError File not found
MemoryError memory allocation failed, allocating 0 bytes
NotImplementedError Invalid bits per value
ValueError Invalid file
done
"""


class OnDiskFontTest(BoardTest):
    def test_the_python_face_in_two_runs(self):
        d = self.drive(files={"code.py": CODE, "fonts/": None})
        mtools("mcopy", "-o", "-i", d.path, *glob.glob(os.path.join(FONTS, "*.lvfontbin")), "::fonts/")
        # The second run starts with the font the first one left open.
        with self.board(d, "--vm-runs=3") as b:
            b.read_until(WAIT_LINES)
            b.send(b"\x04")
            b.read_until("soft reboot")
            b.read_until(DONE)
        out = strip_osc(b.output).decode("utf-8", "replace")
        runs = out.replace("\r\n", "\n").split("code.py output:\n")[1:]
        self.assertEqual(len(runs), 2, out)
        for run in runs:
            self.assertText(run[:len(WANT)], WANT)

    def terminal_run(self, settings, fonts):
        files = {"code.py": TERMINAL, "fonts/": None}
        if settings:
            files["settings.toml"] = settings
        self.runs = getattr(self, "runs", 0) + 1
        d = self.drive("terminal%d.bin" % self.runs, files=files)
        for name, path in fonts.items():
            mtools("mcopy", "-o", "-i", d.path, path, "::fonts/" + name)
        out, log, status = self.run_board(d, "--vm-runs=2")
        self.assertEqual(status, 0, log)
        out = out.replace("\r\n", "\n")
        return out[out.index("code.py output:\n") + 16:out.rindex(DONE.replace("\r\n", "\n"))]

    def test_the_console_terminal_draws_with_the_font_file(self):
        import lvfont_oracle as oracle
        glyphs = oracle.pillow_glyphs("/usr/share/fonts/X11/misc/unifont.pcf.gz", [0x41, 0xE9, 0x4E00, 0x7A])
        want = []
        for cp in (0x41, 0xE9, 0x4E00, 0x7A):
            cell = oracle.expected_cell(glyphs[cp], 8, 16, 14)
            want += [" ".join(row[half:half + 8] for row in cell) for half in range(0, len(cell[0]), 8)]
        # 240 x 240 in 8 x 16 cells at scale 1: 30 columns, 14 rows of text and the status line,
        # one slot for each of the 450 tiles.
        for settings, fonts in (('TARNWICK_TERMINAL_FONT = "/fonts/uni.lvfontbin"\n', {"uni.lvfontbin": UNIFONT}),
                                (None, {"terminal.lvfontbin": UNIFONT})):
            out = self.terminal_run(settings, fonts).splitlines()
            self.assertEqual(out[:2], ["A\u00e9\u4e00z", "8 16 30 14 450"])
            cells = [line.split(" ", 2)[2] for line in out[2:]]
            self.assertEqual(cells, want)
        # No such file, or a file that is no font: the built-in 6 x 12 font.
        for settings, fonts in (('TARNWICK_TERMINAL_FONT = "/fonts/none.lvfontbin"\n', {"terminal.lvfontbin": UNIFONT}),
                                (None, {"terminal.lvfontbin": os.path.join(FONTS, "bpp8.lvfontbin")})):
            out = self.terminal_run(settings, fonts).splitlines()
            self.assertEqual(out[1], "6 12 40 19 95")


if __name__ == "__main__":
    main()
