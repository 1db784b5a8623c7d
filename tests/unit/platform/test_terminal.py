"""The board on a person's terminal: raw while it runs, put back however the process ends."""
import resource
import signal
import termios

from demo_case import DemoCase, main


class Terminal(DemoCase):
    def setUp(self):
        super().setUp()
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # the signals below would leave core files

    def assert_cooked(self, board):
        attrs = board.terminal()
        self.assertTrue(attrs[3] & termios.ICANON and attrs[3] & termios.ECHO, "the terminal stayed raw")
        self.assertTrue(attrs[1] & termios.OPOST)

    def test_every_signal_that_ends_the_process_puts_the_terminal_back(self):
        for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGXFSZ,
                    signal.SIGVTALRM, signal.SIGPROF, signal.SIGSYS, signal.SIGTRAP, signal.SIGTERM,
                    signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGSEGV, signal.SIGRTMIN + 3):
            with self.subTest(sig=sig), self.demo(console="tty", cwd=self.tmp.name) as board:
                board.wait_raw()
                board.proc.send_signal(sig)
                board.expect_exit(-sig)
                self.assert_cooked(board)

    def test_printk_lines_on_a_raw_terminal_end_in_cr_lf(self):
        with self.demo("--echo-count=1", console="tty") as board:
            board.wait_raw()
            board.send(b"a")
            board.read_until(b"ticks\r\n")
            board.expect_exit(0)
            self.assert_cooked(board)

    def test_running_off_the_firmware_stack_is_a_crash_that_puts_the_terminal_back(self):
        with self.demo("--stack=200", "--echo-count=0", console="tty") as board:
            board.read_until(b"used 200 KiB of stack\r\n")
            board.expect_exit(0)
        with self.demo("--stack=2048", console="tty", cwd=self.tmp.name) as board:
            board.expect_exit(-signal.SIGSEGV)
            self.assert_cooked(board)


if __name__ == "__main__":
    main()
