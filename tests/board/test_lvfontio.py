"""lvfontio.OnDiskFont on the board, over fonts of tools/mklvfont.py on the drive: its members,
its argument and file errors, and fonts made and dropped across collections and runs."""
import glob
import os

from boardlib import DONE, WAIT_LINES, BoardTest, main, run_tool, strip_osc

FONTS = os.environ["TW_LVFONT_DIR"]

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
        run_tool("mcopy", "-o", "-i", d.path, *glob.glob(os.path.join(FONTS, "*.lvfontbin")), "::fonts/")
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


if __name__ == "__main__":
    main()
