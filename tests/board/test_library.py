"""The library modules on the board: the clocks keep rising across runs and with every jump, the
random generator and the warnings action outlive a soft reboot, getpass reads from the console
without echo."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import WAIT_LINES, BoardTest, main, strip_osc  # noqa: E402

BOOT = "import random, warnings\nrandom.seed(42)\nwarnings.simplefilter('error')\n"
CODE = ("import random, time, warnings\n"
        "print('t', time.monotonic_ns())\n"
        "print('r', random.random())\n"
        "try:\n    warnings.warn('careful')\nexcept Warning as e:\n    print('raised', e)\n")


class LibraryTest(BoardTest):
    def values(self, out, key):
        return [line.split(" ", 1)[1] for line in out.splitlines() if line.startswith(key + " ")]

    def test_state_across_a_soft_reboot(self):
        d = self.drive(files={"boot.py": BOOT, "code.py": CODE})
        with self.board(d, "--vm-runs=3") as b:
            b.read_until(WAIT_LINES)
            b.send(b"\x04")
            b.read_until("soft reboot")
            b.expect_exit(0)
        out = strip_osc(b.output).decode("utf-8", "replace").replace("\r\n", "\n")
        t = [int(v) for v in self.values(out, "t")]
        self.assertEqual(len(t), 2, out)
        self.assertLess(t[0], t[1])
        # The action boot.py chose stays in force in both runs.
        self.assertEqual(self.values(out, "raised"), ["careful", "careful"], out)

        # Neither run seeds: they draw the first and second numbers after boot.py's seed.
        ref = self.drive("ref.bin", files={"code.py": "import random\nrandom.seed(42)\n"
                                                      "print('r', random.random())\nprint('r', random.random())\n"})
        ref_out, _, status = self.run_board(ref, "--vm-runs=2")
        self.assertEqual(status, 0)
        self.assertEqual(self.values(out, "r"), self.values(ref_out.replace("\r\n", "\n"), "r"))

    def test_every_jump_and_return_lets_simulated_time_pass(self):
        # The background work at each jump and return busy-waits 100 microseconds, and so does
        # each reading of the clock.
        code = ("import time\n"
                "def f():\n    return 1\n"
                "t0 = time.monotonic_ns()\n"
                "t1 = time.monotonic_ns()\n"
                "i = 0\n"
                "while i < 3000:\n    i += 1\n"
                "t2 = time.monotonic_ns()\n"
                "for _ in range(2000):\n    f()\n"
                "t3 = time.monotonic_ns()\n"
                "print('us', (t1 - t0) // 1000, (t2 - t1) // 1000, (t3 - t2) // 1000)\n")
        out, _, status = self.run_board(self.drive(files={"code.py": code}), "--vm-runs=2")
        self.assertEqual(status, 0)
        read, loop, calls = (int(v) for v in self.values(out.replace("\r\n", "\n"), "us")[0].split())
        self.assertLess(read, 1000)
        self.assertGreaterEqual(loop, 3000 * 100)
        self.assertLess(loop, 3000 * 100 + 10 * read + 10000)
        self.assertGreaterEqual(calls, 2000 * 2 * 100)
        self.assertLess(calls, 2000 * 2 * 100 + 10 * read + 10000)

    def test_getpass_through_the_console_pty(self):
        # Output written before the harness attaches to the pty is dropped, so the program waits
        # for a first key, sent once attached, before it prompts.
        d = self.drive(files={"code.py": "import getpass, sys\nsys.stdin.read(1)\n"
                                         "print(repr(getpass.getpass()))\n"})
        with self.board(d, "--vm-runs=2", console="pty") as b:
            b.send(b"x")
            b.read_until("Password: ")
            b.send(b"a\nb\x08c\r")
            b.expect_exit(0)
        out = strip_osc(b.output).decode("utf-8", "replace")
        shown = out[out.index("Password: "):]
        self.assertTrue(shown.startswith("Password: \r\n'ac'\r\n"), repr(shown))


if __name__ == "__main__":
    main()
