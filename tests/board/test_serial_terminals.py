"""Real serial terminal programs on the board's console pseudo-terminal (--uart-pty): picocom and
screen, each on a terminal of its own that the test types into, get the REPL, the arrow keys and
CTRL-C."""
import os
import re
import select
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import BANNER, EXE, Board, BoardTest, main  # noqa: E402

PTY = re.compile(rb"connected to pseudotty: (\S+)")


class SerialTerminalTest(BoardTest):
    def start_board(self):
        d = self.drive()
        board = subprocess.Popen([EXE, "--no-rt", "--uart-pty", "--flash=" + d.path], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=self.tmp,
                                 start_new_session=True)
        self.addCleanup(lambda: (board.kill(), board.wait(), board.stderr.close()))
        log = b""
        deadline = time.monotonic() + 15
        while not PTY.search(log):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([board.stderr], [], [], left)[0]:
                self.fail("the board named no pty within 15 s: %r" % log)
            chunk = os.read(board.stderr.fileno(), 4096)
            if not chunk:
                self.fail("the board ended before naming its pty: %r" % log)
            log += chunk
        return PTY.search(log).group(1).decode()

    def session(self, argv, env=None):
        """The terminal program on the board's pty, at the friendly REPL."""
        if shutil.which(argv[0]) is None:
            self.skipTest("%s is installed by tools/deps.sh" % argv[0])
        t = Board(argv + [self.start_board()], console="tty", timeout=15, env=env, cwd=self.tmp)
        self.addCleanup(t.__exit__)
        t.wait_raw()
        t.send(" ")  # the wait's key: the REPL starts and prints its banner
        t.read_until(BANNER)
        t.read_until(">>> ")
        return t

    def use_the_repl(self, t):
        t.send("y = 40\r")
        t.read_until(">>> ")
        t.send("\x1b[A")  # Up: the last line comes back
        t.read_until("y = 40")
        t.send("\x7f1\r")
        t.read_until(">>> ")
        t.send("y + 1\r")
        t.read_until("42")
        t.read_until(">>> ")
        # A loop that says it runs, then CTRL-C goes through to the board.
        t.send("exec('print(\\'spin\\')\\nwhile True: pass')\r")
        t.read_until("spin\r\n")
        t.send("\x03")
        t.read_until("KeyboardInterrupt")
        t.read_until(">>> ")

    def test_picocom(self):
        t = self.session(["picocom", "-q", "-b", "115200"])
        self.use_the_repl(t)
        t.send("\x01\x18")  # C-a C-x leaves picocom
        t.expect_exit(0)

    def test_screen(self):
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        env = dict(os.environ, TERM="vt100", HOME=home, SCREENDIR=os.path.join(home, "s"), SCREENRC="/dev/null")
        os.makedirs(env["SCREENDIR"], mode=0o700)
        t = self.session(["screen", "-fn"], env=env)
        self.use_the_repl(t)
        t.send("\x01k")  # C-a k y kills the window and ends screen
        t.send("y")
        t.wait()


if __name__ == "__main__":
    main()
