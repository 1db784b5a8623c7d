"""The console as the host sees it, through the echo demo: when output may be dropped, ended input."""
import os
import re
import select
import time
import tty

from demo_case import DemoCase, main


class Console(DemoCase):
    def test_a_late_pty_reader_loses_nothing(self):
        with self.demo("--echo-count=1", "--echo-repeat=200000", console="pty") as board:
            board.send(b"a")
            time.sleep(1.5)  # a reader on a busy machine
            board.read_until(b"a" * 200000, timeout=30)
            board.expect_exit(0)
            self.assertEqual(board.output, b"a" * 200000)

    def test_output_stops_waiting_once_the_pty_client_has_gone(self):
        with self.demo("--echo-count=2", "--echo-repeat=200000", console="pty") as board:
            board.send(b"ab")
            board.read_until(b"a" * 1000)
            board.close_input()
            board.expect_exit(0)

    def test_output_without_a_pty_client_is_dropped_at_once_and_never_seen_later(self):
        with self.demo("--uart-pty", "--banner=100000", "--echo-count=1") as board:
            name = board.read_log_until(re.compile(rb"pseudotty: (\S+)"))
            board.read_log_until(b"banner of 100000 bytes written", timeout=5)
            fd = os.open(re.search(rb"pseudotty: (\S+)", name).group(1), os.O_RDWR | os.O_NOCTTY)
            try:
                tty.setraw(fd)
                os.write(fd, b"x")
                got = b""
                deadline = time.monotonic() + 10
                while not got.endswith(b"x") and select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
                    got += os.read(fd, 4096)
                self.assertEqual(got, b"x")
            finally:
                os.close(fd)
            board.expect_exit(0)

    def test_input_that_ends_while_the_firmware_waits_ends_the_run(self):
        for rt in ("--no-rt", "--rt"):
            with self.subTest(rt=rt), self.demo("--echo-count=3", rt=rt) as board:
                board.send(b"ab")
                board.read_until(b"ab")
                board.close_input()
                board.expect_exit(0, timeout=5)
                self.assertIn(b"work is done", board.log)


if __name__ == "__main__":
    main()
