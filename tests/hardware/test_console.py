"""The console UART: CTRL-C interrupts a running program; a program that reads nothing keeps the
first 64 bytes sent and drops the rest until it reads; CTRL-C still gets through while receiving is
paused, and is never queued; the board's own UART object leaves the console receiving."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import HardwareTest, main  # noqa: E402

SIXTY_FOUR = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

# Waits until what was sent has arrived and the queue holds n bytes (or the line has drained).
SETTLE = """
    import sys, testboard, microcontroller as mc
    def settle(n):
        while testboard.console_available() < n or testboard.console_line_pending():
            pass
        mc.delay_us(2000)
        return testboard.console_available()
"""


class ConsoleTest(HardwareTest):
    def test_ctrl_c_stops_a_busy_loop(self):
        with self.board("""
            print('spin')
            while True:
                pass
        """) as b:
            b.read_until(b"spin\r\n")
            b.send(b"\x03")
            b.read_until(b"KeyboardInterrupt: \r\n")
            self.assertEqual(b.wait(), 0)

    def test_a_full_queue_keeps_the_first_64_bytes_and_ctrl_c_still_works(self):
        with self.board((SETTLE, """
            print('ready')
            print(settle(64))
            print('paused')
            try:
                while True:
                    pass
            except KeyboardInterrupt:
                print('interrupted', testboard.console_available())
            print('again')
            print(settle(64))
            print(sys.stdin.read(1))
            print(sys.stdin.read(63))
            print('resumed')
            print(settle(3), sys.stdin.read(3), testboard.console_available())
        """)) as b:
            b.read_until(b"ready\r\n")
            b.send(SIXTY_FOUR + b"#" * 36)
            b.read_until(b"64\r\npaused\r\n")
            b.send(b"\x03")
            b.read_until(b"interrupted 0\r\nagain\r\n")
            b.send(SIXTY_FOUR + b"dropped")
            b.read_until(b"64\r\nA\r\n" + SIXTY_FOUR[1:] + b"\r\nresumed\r\n")
            b.send(b"xyz")
            b.read_until(b"3 xyz 0\r\n")
            self.assertEqual(b.wait(), 0)

    def test_ctrl_c_clears_the_queue_and_is_never_delivered(self):
        with self.board((SETTLE, """
            print('ready')
            try:
                settle(3)
                while True:
                    pass
            except KeyboardInterrupt:
                print('interrupted', testboard.console_available())
            print('more')
            print(repr(sys.stdin.read(2)))
        """)) as b:
            b.read_until(b"ready\r\n")
            b.send(b"abc\x03")
            b.read_until(b"interrupted 0\r\nmore\r\n")
            b.send(b"\x04q")
            b.read_until(b"'\\x04q'\r\n")

    def test_the_boards_uart_leaves_the_console_receiving(self):
        with self.board((SETTLE, """
            import board
            u = board.UART()
            print(u, u is board.UART0(), type(u) is type(board.UART()))
            print('ready')
            print(settle(2), sys.stdin.read(2))
            try:
                while True:
                    pass
            except KeyboardInterrupt:
                print('interrupted')
            print([k for k in dir(u) if not k.startswith('__')])
        """), (SETTLE, """
            import board
            print('second run', board.UART() is board.UART0())
            print(settle(1), sys.stdin.read(1))
        """)) as b:
            b.read_until(b"<UART> True True\r\nready\r\n")
            b.send(b"hi")
            b.read_until(b"2 hi\r\n")
            b.send(b"\x03")
            b.read_until(b"interrupted\r\n[]\r\n")
            b.read_until(b"second run True\r\n")
            b.send(b"z")
            b.read_until(b"1 z\r\n")
            self.assertEqual(b.wait(), 0)


if __name__ == "__main__":
    main()
