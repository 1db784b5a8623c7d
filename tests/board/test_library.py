"""The library modules on the board: the clocks keep rising across runs, the random generator and
the warnings action outlive a soft reboot, getpass reads from the console without echo."""
from boardlib import WAIT_LINES, BoardTest, main, strip_osc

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

    def test_getpass_through_the_console_pty(self):
        # Output written before the harness attaches to the pty is dropped, so the program waits
        # for a first key, sent once attached, before it prompts.
        d = self.drive(files={"code.py": "import getpass, sys\nsys.stdin.read(1)\n"
                                         "print(repr(getpass.getpass()))\n"})
        with self.board(d, "--vm-runs=2", console="pty") as b:
            b.send(b"x")
            b.read_until("Password: ")
            b.send(b"ab\x08c\r")
            b.expect_exit(0)
        out = strip_osc(b.output).decode("utf-8", "replace")
        shown = out[out.index("Password: "):]
        self.assertTrue(shown.startswith("Password: \r\n'ac'\r\n"), repr(shown))


if __name__ == "__main__":
    main()
