"""Settings on the board: the heap and frame-stack sizes read at every start, their error lines, and
supervisor.get_setting over a settings file."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import DONE, WAIT_LINES, BoardTest, announce, main, strip_osc  # noqa: E402

# Enough to need a heap that grows and a few frames.
WORK = "def f(n):\n    return n if n < 2 else f(n - 1) + f(n - 2)\nprint(f(12), len([str(i) for i in range(300)]))\n"
WORK_OUT = "144 300\r\n"


class SettingsTest(BoardTest):
    def test_sizes_that_fall_back_or_are_raised(self):
        for value, error in (("0", ""), ("-5", ""), ("x", "Invalid format"), ("1048576", ""), ("1", "")):
            settings = "TARNWICK_HEAP_START_SIZE = %s\nTARNWICK_PYSTACK_SIZE = %s\n" % (value, value)
            d = self.drive("flash_%s.bin" % value, files={"settings.toml": settings, "code.py": WORK})
            with self.board(d) as b:
                b.read_until(WAIT_LINES)
                b.send(" ")
                b.read_until(">>> ")
                b.send_line("for i in range(3):")
                b.send_line("print(i * 7)")
                b.send("\x7f\r")
                b.read_until("14\r\n>>> ")
            out = strip_osc(b.output).decode()
            self.assertIn(announce("code.py") + WORK_OUT + DONE, out)
            lines = ""
            if error:
                lines = "".join("An error occurred while retrieving '%s':\r\n%s\r\n" % (key, error)
                                for key in ("TARNWICK_PYSTACK_SIZE", "TARNWICK_HEAP_START_SIZE"))
            # Every start reads both: the boot run, the program run and the REPL.
            if lines:
                self.assertEqual(out.count(lines), 3, out)
            else:
                self.assertNotIn("An error occurred", out)
            self.assertTrue(out.startswith("\x1b[2K\x1b[0G\x1b[2K\x1b[0G" + lines), out)

    def test_get_setting(self):
        settings = ("A = \"text\"\nB = 12\nC = true\nD = 1.5\nE = 08\nF = word\nH = \"\\U00110000\"\n"
                    "I = \"caf\\u00e9\"\nJ = # nothing\nL = \"\\uD800\"\n[table]\nK = 1\n")
        program = (
            "import supervisor\n"
            "for key in 'ABCDEFGHIJK':\n"
            "    try:\n"
            "        print(key, repr(supervisor.get_setting(key, 'dflt')))\n"
            "    except ValueError as e:\n"
            "        print(key, 'ValueError', e)\n"
            "print(supervisor.get_setting('G'))\n"
            "import os\n"
            "print(os.getenv('L', 'dflt'), repr(os.getenv('I')))\n"
            "print(supervisor.get_setting(b'B'))\n"
            "for call in (lambda: supervisor.get_setting(5), lambda: supervisor.get_setting(key='A')):\n"
            "    try:\n"
            "        call()\n"
            "    except TypeError as e:\n"
            "        print('TypeError', e)\n")
        d = self.drive(files={"settings.toml": settings, "code.py": program})
        out, _, _ = self.run_board(d, "--vm-runs=2")
        want = ("A 'text'\r\nB 12\r\nC True\r\nD 1.5\r\nE 8.0\r\nF ValueError Invalid value\r\nG 'dflt'\r\n"
                "H ValueError Invalid value\r\nI 'caf\u00e9'\r\nJ ValueError Invalid value\r\nK 'dflt'\r\n"
                "None\r\ndflt 'caf\u00e9'\r\n12\r\nTypeError can't convert 'int' object to str implicitly\r\n"
                "TypeError function missing 1 required positional arguments\r\n")
        self.assertText(out[out.index(announce("code.py")):], announce("code.py") + want + DONE)


if __name__ == "__main__":
    main()
