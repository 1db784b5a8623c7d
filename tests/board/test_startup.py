"""Start-up and the run loop, byte for byte: the boot report, program runs, the wait and its keys,
soft reboots and the run limit."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import (BANNER, CLEAR, DONE, WAIT_LINES, BoardTest, announce, boot_header, main,  # noqa: E402
                       strip_osc)

START = CLEAR + CLEAR


class StartupTest(BoardTest):
    def test_first_boot_creates_the_drive(self):
        d = self.drive()  # the first boot
        out, log, status = self.run_board(d, "--vm-runs=2")
        want = START + boot_header()
        if "code.py" in d.names():  # the drive manager's first program
            want += announce("code.py") + "Hello World!\r\n"
        self.assertEqual(status, 0)
        self.assertText(out, want + DONE)
        self.assertRegex(log, r"^Init heap at 0x[0-9a-f]+ - 0x[0-9a-f]+ with size 524288\n")
        self.assertTrue(log.endswith("posix: exiting after 2 VM runs\n"), log)
        self.assertIn("settings.toml", d.names())

    def test_program_run_and_the_run_limit(self):
        d = self.drive(files={"code.py": "print('hi')\n"})
        out, log, status = self.run_board(d, "--vm-runs=2")
        self.assertEqual(status, 0)
        self.assertText(out, START + boot_header() + announce("code.py") + "hi\r\n" + DONE)
        # The boot run counts: one run ends after the boot report.
        out, log, status = self.run_board(d, "--vm-runs=1")
        self.assertText(out, START + boot_header())
        self.assertTrue(log.endswith("posix: exiting after 1 VM runs\n"), log)

    def test_wait_keys_and_soft_reboot(self):
        d = self.drive(files={"code.py": "print('hi')\n"})
        run = announce("code.py") + "hi\r\n" + DONE
        with self.board(d) as b:
            b.read_until("Use CTRL-D to reload.\r\n")
            self.assertText(strip_osc(b.output), START + boot_header() + run + WAIT_LINES)
            mark = len(b.output)
            # CTRL-D reloads: "soft reboot" precedes every run but the first.
            b.send("\x04")
            b.read_until("Use CTRL-D to reload.\r\n")
            self.assertText(strip_osc(b.output[mark:]), "soft reboot\r\n" + run + WAIT_LINES)
            mark = len(b.output)
            # Any other key opens the REPL and is not passed to it.
            b.send("x")
            b.read_until(">>> ")
            self.assertText(strip_osc(b.output[mark:]), "\r\n" + BANNER + "\r\n>>> ")
            mark = len(b.output)
            b.send("\x04")
            b.read_until("Use CTRL-D to reload.\r\n")
            self.assertText(strip_osc(b.output[mark:]), "\r\nsoft reboot\r\n" + run + WAIT_LINES)

    def test_run_limit_counts_every_run(self):
        d = self.drive(files={"code.py": "print('hi')\n"})
        with self.board(d, "--vm-runs=3") as b:
            b.read_until("Use CTRL-D to reload.\r\n")
            b.send("\x04")
            b.expect_exit(0)
        run = announce("code.py") + "hi\r\n" + DONE
        self.assertText(strip_osc(b.output), START + boot_header() + run + WAIT_LINES + "soft reboot\r\n" + run)
        self.assertEqual(len(re.findall(b"Init heap at", b.log)), 1)

    def test_no_limit_for_zero_or_negative_counts(self):
        d = self.drive(files={"code.py": "print('hi')\n"})
        for count in ("0", "-3"):
            with self.board(d, "--vm-runs=" + count) as b:
                for _ in range(3):
                    b.read_until("Use CTRL-D to reload.\r\n")
                    b.send("\x04")


if __name__ == "__main__":
    main()
