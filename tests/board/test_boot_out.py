"""The boot run's report "/boot_out.txt", read back with mtools: its lines, the UID from the device
id, boot.py's output, the rewrite only when it changed, and the cap of 512 bytes."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import BANNER, CLEAR, BoardTest, announce, boot_header, main  # noqa: E402

# Prints the simulated milliseconds since start-up when code.py begins.
CLOCK = "import supervisor\nprint('ms', (supervisor.ticks_ms() - 0x1fff0000) & 0x1fffffff)\n"


def start_ms(out):
    return int(out.split("ms ")[1].split("\r\n")[0])


class BootOutTest(BoardTest):
    def test_report_lines_and_uid(self):
        d = self.drive(files={"boot.py": "print('from boot')\nprint('line 2')\n"})
        out, log, _ = self.run_board(d, "--vm-runs=1", "--device-id=0x01020304")
        uid = "01020304" + "0" * 56
        report = boot_header(uid) + "boot.py output:\r\nfrom boot\r\nline 2\r\n"
        self.assertText(d.get("boot_out.txt"), report)
        self.assertText(out, CLEAR + CLEAR + boot_header(uid) + announce("boot.py") + "from boot\r\nline 2\r\n")
        self.assertIn("UID shorter 4 than defined length 32\n", log)

    def test_unchanged_report_is_left_alone_and_costs_no_delay(self):
        d = self.drive(files={"boot.py": "print('same')\n", "code.py": CLOCK})
        out, _, _ = self.run_board(d, "--vm-runs=2")  # the report changed: rewritten after 1 s
        self.assertGreaterEqual(start_ms(out), 2000)
        stamp = os.stat(d.path).st_mtime_ns
        with open(d.path, "rb") as f:
            before = f.read()
        out, _, _ = self.run_board(d, "--vm-runs=2")
        # Only the start-up window's second has passed.
        self.assertLess(start_ms(out), 1500)
        with open(d.path, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.stat(d.path).st_mtime_ns, stamp)

    def test_edited_report_is_written_again(self):
        d = self.drive(files={"boot.py": "print('x')\n"})
        self.run_board(d, "--vm-runs=1")
        report = d.get("boot_out.txt")
        for edited in (report + b"extra", report[:-3] + b"X\r\n", report[:10]):
            d.put("boot_out.txt", edited)
            self.run_board(d, "--vm-runs=1")
            self.assertEqual(d.get("boot_out.txt"), report)

    def test_long_output_is_cut_at_512_bytes(self):
        d = self.drive(files={"boot.py": "for i in range(60):\n    print('%08d' % i)\n"})
        out, _, _ = self.run_board(d, "--vm-runs=1")
        lines = "".join("%08d\r\n" % i for i in range(60))
        self.assertTrue(out.endswith(announce("boot.py") + lines))
        text = boot_header() + "boot.py output:\r\n" + lines
        report = d.get("boot_out.txt")
        self.assertEqual(len(report), 512)
        self.assertEqual(report, text.encode()[:486] + b"[truncated due to length]\n")

    def test_no_boot_file_gives_the_header_alone(self):
        d = self.drive()
        self.assertText(d.get("boot_out.txt"), BANNER + "\r\nBoard ID:native_viv5340ired\r\nUID:" + "5340C0DE"
                        + "0" * 56 + "\r\n")


if __name__ == "__main__":
    main()
