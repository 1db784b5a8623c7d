"""A long flood fill on the board stops at CTRL-C: the pixels it wrote keep the fill value, the
dirty area stays as it was, and the program sees the KeyboardInterrupt as the fill returns. It runs
on the test board, whose _bitmaptest shows the dirty area."""
from boardlib import CONFIG, DONE, Board, BoardTest, announce, main, strip_osc

PROGRAM = """import displayio, bitmaptools, _bitmaptest as T
b = displayio.Bitmap(600, 600, 2)
T.set_dirty(b, 0, 0, 0, 0)
print('filling')
try:
    bitmaptools.boundary_fill(b, 300, 300, 1)
    print('finished')
except KeyboardInterrupt:
    print('stopped')
filled = 0
for i in range(600 * 600):
    filled += b[i]
print(0 < filled < 600 * 600, T.dirty(b))
"""


class BitmapInterruptTest(BoardTest):
    def test_ctrl_c_stops_a_flood_fill(self):
        d = self.drive(files={"code.py": PROGRAM})
        argv = [CONFIG["testboard"], "--no-rt", "--vm-runs=2", "--flash=" + d.path]
        with Board(argv, timeout=20, cwd=self.tmp) as b:
            b.read_until(announce("code.py"))
            b.read_until("filling\r\n")
            b.send(b"\x03")
            b.expect_exit(0, timeout=40)
        out = strip_osc(b.output).decode("utf-8", "replace")
        out = out[out.index(announce("code.py")) + len(announce("code.py")):]
        self.assertText(out, "filling\r\nstopped\r\nTrue None\r\n" + DONE)


if __name__ == "__main__":
    main()
