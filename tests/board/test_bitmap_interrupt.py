"""A long flood fill on the board stops at CTRL-C: the pixels it wrote keep the fill value, the
dirty area stays as it was, and the program sees the KeyboardInterrupt as the fill returns. It runs
on the test board, whose _bitmaptest shows the dirty area."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import CONFIG, DONE, Board, BoardTest, announce, main, strip_osc  # noqa: E402

# The fill has to outlast the key's way from the host, however loaded the host is: uninterrupted,
# this one takes seconds. Rows of whole words leave no padding, so the bytes count the pixels.
PROGRAM = """import displayio, bitmaptools, _bitmaptest as T
W = 1184
b = displayio.Bitmap(W, W, 2)
T.set_dirty(b, 0, 0, 0, 0)
print('filling')
try:
    bitmaptools.boundary_fill(b, W // 2, W // 2, 1)
    print('finished')
except KeyboardInterrupt:
    print('stopped')
m = memoryview(b)
print(len(m) * 8 == W * W, any(m) and not all(x == 255 for x in m), T.dirty(b))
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
        self.assertText(out, "filling\r\nstopped\r\nTrue True None\r\n" + DONE)


if __name__ == "__main__":
    main()
