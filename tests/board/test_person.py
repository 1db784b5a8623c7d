"""The board as `make run` gives it to a person: build/tarnwick on its own terminal in real time,
with the drive ./flash.bin. Typing, history, CTRL-C, CTRL-D, an idle prompt that costs no CPU, and
leaving with CTRL-] with the terminal put back."""
import os
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import BANNER, EXE, WAIT_LINES, Board, BoardTest, main  # noqa: E402


def assert_cooked(test, board):
    attrs = board.terminal()
    test.assertTrue(attrs[3] & termios.ICANON and attrs[3] & termios.ECHO, "the terminal stayed raw")
    test.assertTrue(attrs[1] & termios.OPOST)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class PersonTest(BoardTest):
    def test_a_session_at_the_terminal(self):
        with Board([EXE], console="tty", cwd=self.tmp, timeout=20) as b:
            b.wait_raw()
            b.read_until(WAIT_LINES)
            self.assertTrue(os.path.exists(os.path.join(self.tmp, "flash.bin")))
            b.send(" ")
            b.read_until("\r\n" + BANNER + "\r\n>>> ")
            b.send_line("x = 6")
            b.read_until(">>> ")
            # Up recalls the line; it is edited and entered again.
            b.send("\x1b[A")
            b.read_until("x = 6")
            b.send("\x7f7\r")
            b.read_until(">>> ")
            b.send_line("x * 6")
            b.read_until("42\r\n>>> ")
            b.send("abc\x03")
            b.read_until("abc\r\n>>> ")
            # Two idle seconds at the prompt.
            before = cpu_seconds(b.proc.pid)
            time.sleep(2)
            self.assertLess(cpu_seconds(b.proc.pid) - before, 0.2)
            b.send("\x04")
            b.read_until("soft reboot\r\n")
            b.read_until(WAIT_LINES)
            b.send("\x1d")
            b.expect_exit(0)
            assert_cooked(self, b)

    def test_sleep_takes_real_time(self):
        d = self.drive(files={"code.py": "import time\nt = time.monotonic()\ntime.sleep(1)\n"
                                         "print('slept', time.monotonic() - t)\n"})
        # The clock starts before the launch: the board may already be running code.py when the
        # launch returns.
        start = time.monotonic()
        with self.board(d, rt=True) as b:
            out = b.read_until(WAIT_LINES).decode()
            if "ImportError" in out or "AttributeError" in out:
                self.skipTest("time.sleep arrives with the time module")
            self.assertIn("slept", out)
            self.assertGreaterEqual(time.monotonic() - start, 1.0)
            # The board's own clock agrees, to within one of its ticks.
            self.assertGreaterEqual(float(out.split("slept")[1].split()[0]), 1.0 - 1 / 1024)

    def test_signals_leave_like_the_exit_key(self):
        d = self.drive()
        for sig in ("SIGINT", "SIGTERM", "SIGHUP"):
            with self.board(d, console="tty", rt=True) as b:
                b.wait_raw()
                b.read_until(WAIT_LINES)
                b.proc.send_signal(getattr(__import__("signal"), sig))
                b.expect_exit(0)
                assert_cooked(self, b)


if __name__ == "__main__":
    main()
