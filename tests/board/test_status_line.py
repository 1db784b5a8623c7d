"""The status line on the console, byte for byte: written as program runs start and end, as the
REPL starts and ends, held back while boot.py and the raw REPL run; supervisor.status_bar's console
and display switches, and what the display terminal's status bar then shows."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import (BANNER, CONFIG, DONE, TITLE_CLEAR, WAIT_LINES, BoardTest, announce, boot_header, main,  # noqa: E402
                       status_line, strip_osc)

VERSION = CONFIG["version"]

# The text of the console terminal's status bar, read from the splash's third grid.
SHOWN = '''
import displayio
def shown():
    bar = displayio.TARNWICK_TERMINAL[2]
    return ''.join(chr(32 + bar[x, 0]) for x in range(bar.width)).rstrip()
'''


class StatusLineTest(BoardTest):
    def console(self, d, runs, keys=()):
        """The whole console of a session of that many runs; each key is sent once the text before it
        has come."""
        with self.board(d, "--vm-runs=%d" % runs) as b:
            for until, key in keys:
                b.read_until(until)
                b.send(key)
            b.expect_exit(0)
        return b.output.decode("utf-8")

    def test_program_runs_and_the_repl(self):
        d = self.drive(files={"code.py": "print('hi')\n"})
        out = self.console(d, 4, [("Use CTRL-D to reload.\r\n", " "), (">>> ", "\x04")])
        run = announce("code.py") + status_line("code.py") + "hi\r\n" + status_line("Done") + DONE
        self.assertText(out[out.index(announce("code.py")):],
                        run + WAIT_LINES + status_line("REPL") + "\r\n" + BANNER + "\r\n>>> \r\n"
                        + status_line("Done") + "soft reboot\r\n" + run)

    def test_exit_code_with_a_location(self):
        d = self.drive(files={"code.py": "import sys\nsys.exit(512)\n"})
        out = self.console(d, 2)
        self.assertIn(announce("code.py") + status_line("code.py") + status_line("2@code.py SystemExit") + DONE, out)

    def test_held_back_around_boot_py(self):
        # boot.py prints and waits, so the background queue runs while it runs; the line asked for
        # meanwhile comes once, after boot.py, before the program run's own lines.
        d = self.drive(files={"boot.py": "import time\nprint('boot')\nfor i in range(20):\n    time.sleep(0.01)\n",
                              "code.py": "print('hi')\n"})
        out = self.console(d, 2)
        self.assertText(out[out.index(announce("boot.py")):],
                        announce("boot.py") + "boot\r\n" + status_line("Done") + announce("code.py")
                        + status_line("code.py") + "hi\r\n" + status_line("Done") + DONE)
        self.assertText(d.get("boot_out.txt"), boot_header() + "boot.py output:\r\nboot\r\n")

    def test_held_back_in_the_raw_repl(self):
        d = self.drive()
        # The session ends with the REPL run after the raw one.
        out = self.console(d, 5, [("Use CTRL-D to reload.\r\n", " "), (">>> ", "\x01"), ("\r\n>", "print(1)\x04"),
                                  ("\x04>", "\x02"), ("\r\n>>> ", "\x04")])
        raw = out[out.index("raw REPL; CTRL-B to exit\r\n"):]
        self.assertText(raw, "raw REPL; CTRL-B to exit\r\n>OK1\r\n\x04\x04>\r\n" + status_line("REPL") + "\r\n"
                        + BANNER + "\r\n>>> \r\n" + status_line("Done"))

    def test_console_switch(self):
        d = self.drive(files={"code.py": "import supervisor\ns = supervisor.status_bar\n"
                                         "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                                         "    s.console = True\n    print('same')\n    s.console = False\n"
                                         "    print('off', s.console, s.display)\n    s.console = True\n"
                                         "    print('on')\n    s.console = False\n"
                                         "print('run', s.console)\n"})
        out = self.console(d, 3, [("Use CTRL-D to reload.\r\n", "\x04")])
        first = out[out.index(announce("code.py")):out.index(DONE) + len(DONE)]
        # Off and on again: the title is emptied, then the line comes back.
        self.assertText(first, announce("code.py") + status_line("code.py") + "same\r\n" + TITLE_CLEAR
                        + "off False True\r\n" + TITLE_CLEAR + status_line("code.py") + "on\r\n" + TITLE_CLEAR
                        + "run False\r\n" + DONE)
        # The choice lasts into the next run: no line at its start or end.
        self.assertText(out[out.index("soft reboot\r\n"):], "soft reboot\r\n" + announce("code.py")
                        + "run False\r\n" + DONE)

    def test_console_off_before_any_line_goes_to_the_display_only(self):
        d = self.drive(files={"boot.py": "import supervisor\nsupervisor.status_bar.console = False\n"
                                         "supervisor.reset_terminal(240, 240)\n",
                              "code.py": SHOWN + "print(repr(shown()))\n"})
        out = self.console(d, 2)
        self.assertNotIn("\x1b]", out)
        self.assertIn(announce("code.py") + "'code.py | %s'\r\n" % VERSION + DONE, out)

    def test_display_switch_and_the_status_bar(self):
        d = self.drive(files={"code.py": "import supervisor\ns = supervisor.status_bar\n" + SHOWN + '''
if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:
    supervisor.reset_terminal(240, 240)
    print(repr(shown()))
    s.display = False
    s.display = True
    print(repr(shown()))
    s.display = False
    print(repr(shown()), s.display)
    s.display = True
print(repr(shown()))
'''})
        out = self.console(d, 4, [("Use CTRL-D to reload.\r\n", "\x04"), ("Use CTRL-D to reload.\r\n", " "),
                                  (">>> ", "import displayio; b = displayio.TARNWICK_TERMINAL[2]; "
                                          "print(repr(''.join(chr(32 + b[x, 0]) for x in range(b.width)).rstrip()))\r"),
                                  (">>> ", "\x04")])
        first = out[out.index(announce("code.py")):out.index(DONE) + len(DONE)]
        # Each switch writes the line to the console; the bar shows it only while display is on.
        self.assertText(first, announce("code.py") + status_line("code.py") + "''\r\n" + status_line("code.py")
                        + status_line("code.py") + "'code.py | %s'\r\n" % VERSION + status_line("code.py")
                        + "'' False\r\n" + status_line("code.py") + "'code.py | %s'\r\n" % VERSION
                        + status_line("Done") + DONE)
        # The terminal outlives the run: the next run's line fills the bar, then the REPL's.
        second = strip_osc(out[out.index("soft reboot\r\n"):])
        self.assertIn(announce("code.py") + "'code.py | %s'\r\n" % VERSION + DONE, second)
        self.assertIn("'REPL | %s'\r\n" % VERSION, second)


if __name__ == "__main__":
    main()
