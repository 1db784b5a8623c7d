"""The console while code runs: CTRL-C, bytes typed ahead, and the sys.stdin, sys.stdout and
sys.stderr streams."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import DONE, WAIT_LINES, BoardTest, announce, main, strip_osc  # noqa: E402

# Spins for about two seconds of simulated time (every backward jump lets 100 us pass).
SPIN = "for _ in range(20000):\n    pass\n"


class ConsoleTest(BoardTest):
    def run_with_input(self, program, data, after=None, *options):
        """Runs code.py, sending data once it has started; the console from its announcement on."""
        d = self.drive(files={"code.py": program})
        with self.board(d, "--vm-runs=2", *options) as b:
            b.read_until(announce("code.py"))
            if after:
                b.read_until(after)
            b.send(data)
            b.expect_exit(0)
        out = strip_osc(b.output).decode("utf-8", "replace")
        return out[out.index(announce("code.py")) + len(announce("code.py")):]

    def test_ctrl_c_ends_a_busy_loop(self):
        out = self.run_with_input("print('go')\nwhile True:\n    pass\n", b"\x03", after="go\r\n")
        self.assertText(out, "go\r\nTraceback (most recent call last):\r\n  File \"code.py\", line 3, in <module>\r\n"
                             "KeyboardInterrupt: \r\n" + DONE)

    def test_ctrl_c_ends_a_sleep_at_once(self):
        program = ("try:\n    import time\n    time.sleep\nexcept (ImportError, AttributeError):\n    print('no sleep')\n"
                   "else:\n    t = time.monotonic()\n    try:\n        print('sleeping')\n        time.sleep(60)\n"
                   "    except KeyboardInterrupt:\n        print('woke', time.monotonic() - t < 30)\n")
        # In real time, so that the sleep is still going when the key arrives. The word comes from
        # inside the try, so a key that arrives before the sleep has begun is caught too. How long the key takes
        # to come is up to the host's load; what counts is that the sleep ends once it has come,
        # long before its minute.
        d = self.drive(files={"code.py": program})
        with self.board(d, "--vm-runs=2", rt=True) as b:
            b.read_until(announce("code.py"))
            if b"no sleep" in strip_osc(b.read_until("\r\n")):
                self.skipTest("time.sleep arrives with the time module")
            sent = time.monotonic()
            b.send(b"\x03")
            b.read_until("woke")
            self.assertLess(time.monotonic() - sent, 10)
            b.expect_exit(0)
        out = strip_osc(b.output).decode("utf-8", "replace")
        self.assertText(out[out.index(announce("code.py")) + len(announce("code.py")):],
                        "sleeping\r\nwoke True\r\n" + DONE)

    def test_bytes_typed_ahead_while_code_runs(self):
        # While code runs, a full queue drops what comes after its 64 bytes until a read takes one.
        program = ("import supervisor, sys\nwhile not supervisor.runtime.serial_bytes_available:\n    pass\n" + SPIN
                   + "print(supervisor.runtime.serial_bytes_available)\n"
                   "print(sys.stdin.read(64) == ''.join(chr(48 + i % 64) for i in range(64)))\n" + SPIN
                   + "print(supervisor.runtime.serial_bytes_available)\n")
        typed = bytes(48 + i % 64 for i in range(100))
        out = self.run_with_input(program, typed)
        self.assertText(out, "64\r\nTrue\r\n0\r\n" + DONE)

    def test_ctrl_c_empties_the_queue_and_input_works_again(self):
        program = ("import sys\ntry:\n    while True:\n        pass\n"
                   "except KeyboardInterrupt:\n    print('stopped')\nprint(repr(sys.stdin.read(3)))\n")
        d = self.drive(files={"code.py": program})
        with self.board(d, "--vm-runs=2") as b:
            b.read_until(announce("code.py"))
            b.send(b"a" * 100 + b"\x03")
            b.read_until("stopped\r\n")
            b.send("xyz")
            b.expect_exit(0)
        self.assertIn("stopped\r\n'xyz'\r\n", strip_osc(b.output).decode())

    def test_stdin_reads_cr_as_lf(self):
        out = self.run_with_input("import sys\nprint(repr(sys.stdin.read(0)))\nprint(repr(sys.stdin.read(5)))\n",
                                  b"a\rb\r\n", after="''\r\n")
        self.assertText(out, "''\r\n'a\\nb\\n\\n'\r\n" + DONE)

    def test_stdout_line_ends_and_stream_errors(self):
        program = ("import sys\nsys.stdout.write('a\\nb')\nsys.stdout.write('\\r')\nsys.stdout.write('\\n')\n"
                   "for f, op in ((sys.stdin, 'write'), (sys.stdout, 'read'), (sys.stderr, 'read')):\n"
                   "    try:\n        getattr(f, op)('x' if op == 'write' else 1)\n"
                   "    except OSError as e:\n        print(op, e.args[0])\n"
                   "print(repr(sys.stderr), sys.stdout.close() is sys.stdout)\n"
                   "with sys.stdout as f:\n    pass\nprint('still open')\n"
                   "print('text', flush=True)\nprint('then', end='', flush=True)\nprint()\n")
        d = self.drive(files={"code.py": program})
        out, _, _ = self.run_board(d, "--vm-runs=2")
        self.assertTrue(out.endswith(announce("code.py") + "a\r\nb\r\r\nwrite 1\r\nread 1\r\nread 1\r\n"
                                     "<io.TextIOWrapper 2> True\r\nstill open\r\ntext\r\nthen\r\n" + DONE), out)

    def test_typed_bytes_wait_while_no_code_runs(self):
        # Nothing typed at the REPL is lost, however much comes at once.
        d = self.drive()
        with self.board(d) as b:
            b.read_until(WAIT_LINES)
            b.send(" ")
            b.read_until(">>> ")
            line = "x = '" + "y" * 300 + "'"
            b.send(line + "\rprint(len(x))\r")
            b.read_until("300\r\n>>> ")


if __name__ == "__main__":
    main()
