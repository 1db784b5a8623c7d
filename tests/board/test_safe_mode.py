"""Safe mode on the board: a drive that cannot be created gives SAFE_MODE_NO_TARNWICK, boot.py does
not run, the wait explains why, and the REPL works."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import BANNER, CLEAR, EXE, Board, BoardTest, main, strip_osc  # noqa: E402

SAFE_WAIT = (CLEAR + "Auto-reload is off.\r\nRunning in safe mode! Not running saved code.\r\n"
             "\r\nYou are in safe mode because:\r\nTARNWICK drive could not be found or created.\r\n"
             "Press reset to exit safe mode.\r\n\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n")


class SafeModeTest(BoardTest):
    def test_failed_format_gives_no_tarnwick(self):
        flash = os.path.join(self.tmp, "flash.bin")
        # Every erase fails, so the first boot cannot format the drive.
        with Board([EXE, "--no-rt", "--flash=" + flash, "--flash-fault=e:0:100000"], cwd=self.tmp) as b:
            b.read_until("Use CTRL-D to reload.\r\n")
            self.assertEqual(strip_osc(b.output).decode(), CLEAR + CLEAR + SAFE_WAIT)
            b.send(" ")
            b.read_until("\r\n" + BANNER + "\r\n>>> ")
            b.send_line("import sys; print(6 * 7, sys.path)")
            b.read_until("42 ['', '/', '/lib']\r\n>>> ")
            # CTRL-D reloads, but no program runs in safe mode.
            b.send("\x04")
            b.read_until("soft reboot\r\n" + SAFE_WAIT)
        self.assertNotIn(b"Already in safe mode", b.log)

    def test_bad_fault_option_is_refused(self):
        for value in ("x:0:1", "e:0", "e:0:0", "r:2000000:1", "ew:1:2x"):
            with Board([EXE, "--no-rt", "--flash=" + os.path.join(self.tmp, "f.bin"), "--flash-fault=" + value],
                       cwd=self.tmp) as b:
                b.expect_exit(1)
                self.assertIn(b"bad value", b.log)


if __name__ == "__main__":
    main()
