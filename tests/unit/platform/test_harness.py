"""The console harness itself: deadlines, end of output, reaping, OSC stripping (on the echo demo)."""
import time

from demo_case import DemoCase, main
from board_console import BoardError, strip_osc


class Harness(DemoCase):
    def test_a_program_that_ends_early_fails_the_read_at_once_with_its_output(self):
        for console in ("pipe", "pty", "tty"):
            with self.subTest(console=console), self.demo("--echo-count=3", console=console, timeout=30) as board:
                if console == "tty":
                    board.wait_raw()
                board.send(b"abcdef")
                start = time.monotonic()
                with self.assertRaises(BoardError) as caught:
                    board.read_until(b"abcdef")
                self.assertLess(time.monotonic() - start, 5)
                self.assertIn("ended before", str(caught.exception))
                self.assertIn("abc", str(caught.exception))

    def test_a_read_that_never_comes_fails_at_its_deadline_and_the_program_is_reaped(self):
        with self.assertRaises(BoardError) as caught:
            with self.demo(console="pty") as board:
                start = time.monotonic()
                board.read_until(b"never", timeout=0.5)
        self.assertGreaterEqual(time.monotonic() - start, 0.5)
        self.assertLess(time.monotonic() - start, 5)
        self.assertIn("timed out after 0.5 s", str(caught.exception))
        self.assertIsNotNone(board.proc.returncode)

    def test_an_exception_in_the_block_still_ends_the_program(self):
        with self.assertRaises(KeyError):
            with self.demo(console="tty") as board:
                raise KeyError("test")
        self.assertIsNotNone(board.proc.returncode)

    def test_reads_move_on_and_the_exit_status_is_checked(self):
        # The last byte is one the demo still reads: a byte sent after it left would find the
        # pipe closed.
        with self.demo("--echo-count=5") as board:
            board.send(b"ab")
            self.assertEqual(board.read_until(b"a"), b"a")
            board.send_line(b"c")
            self.assertEqual(board.read_until(b"\r"), b"bc\r")
            board.send(b"d")
            with self.assertRaises(BoardError) as caught:
                board.expect_exit(1)
            self.assertIn("ended with status 0, expected 1", str(caught.exception))
            self.assertIn(b"echo: 5 bytes", board.log)

    def test_strip_osc(self):
        cases = [
            (b"\x1b]0;\xf0\x9f\x90\x8dcode.py | 1@2 | 9.0.0\x1b\\>>> ", b">>> "),
            (b"a\x1b]0;title\x07b", b"ab"),
            (b"\x1b]0;x\x1b\\\x1b]0;y\x1b\\done\r\n", b"done\r\n"),
            (b"\x1b[2K plain CSI stays", b"\x1b[2K plain CSI stays"),
        ]
        for given, want in cases:
            self.assertEqual(strip_osc(given), want)
        self.assertEqual(strip_osc("\x1b]0;t\x1b\\>>> "), ">>> ")


if __name__ == "__main__":
    main()
