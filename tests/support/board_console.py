"""Console harness for board tests: starts the firmware or a demo program and talks to its console.

    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../support"))  # from tests/<area>/<kind>/
    from board_console import Board, BoardError, strip_osc

    with Board([program, "--no-rt", f"--flash={path}"]) as board:
        board.send_line("print(6 * 7)")
        board.read_until("42\\r\\n")        # the console up to and including the text
        board.close_input()
        board.expect_exit(0)                # or: status = board.wait()

console= picks the console: "pipe" (default) gives the program pipes for stdin, stdout and stderr
(the console is stdout; stderr, where printk writes, collects in board.log); "pty" adds --uart-pty,
reads the pseudo-terminal's name from stderr and attaches to it as the client; "tty" gives the
program one terminal as stdin, stdout and stderr, as a shell would: it starts cooked (echoing what
is typed), so wait_raw() before typing to a program that puts it raw only as it starts.

program_runs(board.output) splits what the console showed into the program runs the supervisor
announced ("code.py output:" up to "Code done running."), and program_output picks one of them.

Every read and wait has a deadline (timeout=, default 10 s). Reaching it, or the end of the output
before the awaited text, raises BoardError (an AssertionError) showing the output so far. Leaving
the with block, also by an exception, ends the program (SIGTERM, then SIGKILL) and reaps it.
Texts are str (sent and matched as UTF-8) or bytes; what is read comes back as bytes.
"""
import os
import re
import select
import signal
import subprocess
import termios
import time
import tty
from typing import NamedTuple

DEFAULT_TIMEOUT = 10.0

_OSC = re.compile(rb"\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)")
_PTY_NAME = re.compile(rb"connected to pseudotty: (\S+)")
# A run: the line clear and the file's announcement, then what the program printed, up to the
# supervisor's closing line, the next announcement (boot.py's output has no closing line) or the end
# of the console.
_ANNOUNCE = rb"\x1b\[2K\x1b\[0G([^\r\n\x1b]*) output:\r\n"
_RUN = re.compile(_ANNOUNCE + rb"(.*?)(\r\nCode done running\.\r\n|(?=" + _ANNOUNCE.replace(b"(", b"(?:") + rb")|\Z)", re.S)


def strip_osc(data):
    """Removes OSC sequences (terminal titles: ESC ] 0 ; text ESC \\ or BEL) from bytes or str."""
    if isinstance(data, str):
        return _OSC.sub(b"", data.encode("utf-8", "surrogateescape")).decode("utf-8", "surrogateescape")
    return _OSC.sub(b"", data)


class BoardError(AssertionError):
    pass


class Run(NamedTuple):
    name: str  # the file as the supervisor announced it: "code.py", "/prog0.py"
    output: str  # what the program printed, CR LF read as LF
    finished: bool  # the run reached "Code done running." (else another run or the console's end came)


def program_runs(console):
    """The program runs the console (bytes or str) shows, in order, as Run records."""
    text = strip_osc(_as_bytes(console))
    return [Run(m.group(1).decode("utf-8", "replace"),
                m.group(2).decode("utf-8", "replace").replace("\r\n", "\n"), bool(m.group(3)))
            for m in _RUN.finditer(text)]


def program_output(console, name=None):
    """What the first run of the named file (of any file when name is None) printed, or None when the
    console shows no such run."""
    for run in program_runs(console):
        if name is None or run.name == name:
            return run.output
    return None


def _as_bytes(text):
    return text.encode() if isinstance(text, str) else bytes(text)


class Board:
    def __init__(self, argv, console="pipe", timeout=DEFAULT_TIMEOUT, env=None, cwd=None):
        self.timeout = timeout
        self.output = b""  # everything the console gave so far
        self.log = b""  # stderr so far ("pipe" and "pty" consoles)
        self.pty_name = None
        self._pos = 0  # how much of output read_until has passed
        self._log_pos = 0
        self._fds = {}  # open read descriptors: fd -> "output" or "log"
        self._in = None
        self._own = []  # descriptors the harness opened itself
        argv = [str(a) for a in argv]
        spawn = dict(env=env, cwd=cwd, start_new_session=True)
        if console == "pipe":
            self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, **spawn)
            self._fds = {self.proc.stdout.fileno(): "output", self.proc.stderr.fileno(): "log"}
            self._in = self.proc.stdin.fileno()
        elif console == "tty":
            master, slave = os.openpty()
            try:
                self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, **spawn)
            finally:
                os.close(slave)
            self._fds = {master: "output"}
            self._in = master
            self._own = [master]
        elif console == "pty":
            self.proc = subprocess.Popen(argv + ["--uart-pty"], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **spawn)
            self._fds = {self.proc.stdout.fileno(): "log"}
            try:
                self.read_log_until(_PTY_NAME)
                self.pty_name = _PTY_NAME.search(self.log).group(1).decode()
                fd = os.open(self.pty_name, os.O_RDWR | os.O_NOCTTY)
            except BaseException:
                self._end()
                raise
            self._own = [fd]
            tty.setraw(fd)
            self._fds[fd] = "output"
            self._in = fd
        else:
            raise ValueError(f"console must be 'pipe', 'pty' or 'tty', not {console!r}")
        os.set_blocking(self._in, False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._end()
        return False

    def transcript(self):
        """The output and log so far, for failure messages."""
        def tail(data):
            return repr(data[-4000:]) + (" (last 4000 bytes)" if len(data) > 4000 else "")
        return f"\n--- console so far ---\n{tail(self.output)}\n--- log so far ---\n{tail(self.log)}"

    def fail(self, message):
        raise BoardError(message + self.transcript())

    def send(self, data, timeout=None):
        """Writes all of data to the console's input, reading output meanwhile."""
        data = _as_bytes(data)
        deadline = self._deadline(timeout)
        while data:
            if self._in is None:
                self.fail("the console's input is closed")
            readable, writable, _ = select.select(list(self._fds), [self._in], [], self._left(deadline))
            for fd in readable:
                self._read(fd)
            if writable:
                try:
                    data = data[os.write(self._in, data[:4096]):]
                except BlockingIOError:
                    pass
                except OSError as e:
                    self.fail(f"the program no longer reads its input ({e.strerror}) with {len(data)} bytes unsent")
            elif not readable and self._left(deadline) == 0:
                self.fail(f"timed out sending, {len(data)} bytes unsent")

    def send_line(self, line, timeout=None):
        """Sends a line ended by the Enter key (CR)."""
        self.send(_as_bytes(line) + b"\r", timeout)

    def read_until(self, text, timeout=None):
        """Console output from where the last read ended up to and including text (bytes or regex)."""
        return self._until("output", text, timeout)

    def read_log_until(self, text, timeout=None):
        """As read_until, on the log (stderr)."""
        return self._until("log", text, timeout)

    def terminal(self):
        """The terminal's settings (termios.tcgetattr) of a "tty" console."""
        return termios.tcgetattr(self._own[0])

    def wait_raw(self, timeout=None):
        """Waits until the program has put its "tty" console in raw mode."""
        deadline = self._deadline(timeout)
        while self.terminal()[3] & termios.ICANON:
            if self._left(deadline) == 0 or self.proc.poll() is not None:
                self.fail("the terminal did not become raw")
            self._pump(min(self._left(deadline), 0.01))

    def close_input(self):
        """Ends the input: closes the stdin pipe; a pty client detaches, a tty hangs up (no more output)."""
        if self._in is None:
            return
        if self.proc.stdin is not None:
            self.proc.stdin.close()
        else:
            self._fds.pop(self._in, None)
            self._own.remove(self._in)
            os.close(self._in)
        self._in = None

    def wait(self, timeout=None):
        """Waits for the program to end, collecting the rest of its output; returns its exit status
        (negative: the signal that ended it)."""
        deadline = self._deadline(timeout)
        while self.proc.poll() is None:
            if self._left(deadline) == 0:
                self.fail(f"still running after {self._span(timeout)} s")
            self._pump(min(self._left(deadline), 0.05))
        while self._fds and self._left(deadline) > 0:
            self._pump(self._left(deadline))
        return self.proc.returncode

    def expect_exit(self, status=0, timeout=None):
        got = self.wait(timeout)
        if got != status:
            self.fail(f"ended with status {got}, expected {status}")

    # Internals

    def _span(self, timeout):
        return self.timeout if timeout is None else timeout

    def _deadline(self, timeout):
        return time.monotonic() + self._span(timeout)

    @staticmethod
    def _left(deadline):
        return max(0.0, deadline - time.monotonic())

    def _until(self, stream, text, timeout):
        pattern = text if isinstance(text, re.Pattern) else re.compile(re.escape(_as_bytes(text)))
        deadline = self._deadline(timeout)
        while True:
            data = self.output if stream == "output" else self.log
            start = self._pos if stream == "output" else self._log_pos
            found = pattern.search(data, start)
            if found:
                if stream == "output":
                    self._pos = found.end()
                else:
                    self._log_pos = found.end()
                return data[start:found.end()]
            if stream not in self._fds.values():
                self.fail(f"the {stream} ended before {pattern.pattern!r}")
            if self._left(deadline) == 0:
                self.fail(f"timed out after {self._span(timeout)} s waiting for {pattern.pattern!r}")
            self._pump(self._left(deadline))

    def _pump(self, wait):
        if not self._fds:
            time.sleep(wait)
            return
        readable, _, _ = select.select(list(self._fds), [], [], wait)
        for fd in readable:
            self._read(fd)

    def _read(self, fd):
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return
        except OSError:  # EIO: the other side of a terminal has gone
            data = b""
        if not data:
            self._fds.pop(fd, None)
        elif self._fds[fd] == "output":
            self.output += data
        else:
            self.log += data

    def _end(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)  # lets the program put its terminal back
            try:
                self.proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._fds.clear()
        self._in = None
        for fd in self._own:
            os.close(fd)
        self._own = []
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if f is not None:
                try:
                    f.close()
                except OSError:
                    pass
