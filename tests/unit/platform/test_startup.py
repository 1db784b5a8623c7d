"""Starting the board as a person or a script would: closed streams, the flash file, bad options."""
import os
import resource
import subprocess

from demo_case import DemoCase, main

ERASED = b"\xff" * (1 << 20)


class Startup(DemoCase):
    def run_demo(self, *args, redirect="", stdin=b"", preexec_fn=None):
        """One run through the shell, so that redirect can close the standard streams."""
        script = f'exec "$0" "$@" {redirect}'
        return subprocess.run(["sh", "-c", script, self.program, "--no-rt", f"--flash={self.flash}", *args],
                              input=stdin, capture_output=True, timeout=20, preexec_fn=preexec_fn)

    def flash_bytes(self):
        with open(self.flash, "rb") as f:
            return f.read()

    def test_closed_standard_streams_never_reach_the_flash_file(self):
        cases = [  # redirect, exit status, text on stdout, text on stderr
            (">&-", 0, b"", b"echo: 3 bytes"),
            ("2>&-", 0, b"abc", b""),
            ("<&-", 0, b"", b"work is done"),
            ("<&- >&- 2>&-", 0, b"", b""),
        ]
        for redirect, status, out, err in cases:
            with self.subTest(redirect=redirect):
                if os.path.exists(self.flash):
                    os.unlink(self.flash)
                done = self.run_demo(redirect=redirect, stdin=b"abc")
                self.assertEqual(done.returncode, status, done)
                self.assertEqual(done.stdout, out)
                self.assertIn(err, done.stderr)
                self.assertTrue(self.flash_bytes() == ERASED, "the flash file was written")

    def test_a_flash_file_in_use_by_another_process_is_refused(self):
        with self.demo(console="pty") as first:
            second = self.run_demo(stdin=b"abc")
            self.assertEqual(second.returncode, 1, second)
            self.assertIn(b"is in use by another process", second.stderr)
            first.send(b"xyz")
            first.read_until(b"xyz")
            first.expect_exit(0)
        self.assertEqual(self.run_demo(stdin=b"abc").returncode, 0)

    def test_a_flash_file_that_cannot_get_its_size_is_an_error_and_stays_empty(self):
        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (300000, 300000))
        done = self.run_demo(stdin=b"abc", preexec_fn=small_files)
        self.assertEqual(done.returncode, 1, done)
        self.assertIn(b"cannot make", done.stderr)
        self.assertEqual(os.path.getsize(self.flash), 0)
        self.assertEqual(self.run_demo(stdin=b"abc").returncode, 0)  # sized at the next start
        self.assertTrue(self.flash_bytes() == ERASED)

    def test_only_an_empty_file_or_one_of_the_flash_size_is_a_drive(self):
        for size in (100, (1 << 20) - 4, (1 << 20) + 1):
            with self.subTest(size=size):
                content = bytes(i % 251 for i in range(size))
                with open(self.flash, "wb") as f:
                    f.write(content)
                done = self.run_demo(stdin=b"abc")
                self.assertEqual(done.returncode, 1, done)
                self.assertIn(f"holds {size} bytes".encode(), done.stderr)
                self.assertEqual(self.flash_bytes(), content)

    def test_bad_option_values_are_refused_with_their_text(self):
        for arg in ("--stop-at=3e8", "--stop-at=1e12", "--stop-at=inf", "--stop-at=nan", "--stop-at=-5",
                    "--echo-count=0x", "--seed=-1"):
            with self.subTest(arg=arg):
                done = self.run_demo(arg, stdin=b"abc")
                self.assertEqual(done.returncode, 1, done)
                value = arg.split("=", 1)[1]
                self.assertIn(f"bad value '{value}' for option --{arg[2:].split('=')[0]}".encode(), done.stderr)
        done = self.run_demo("--echo-count=010", stdin=b"0123456789")  # decimal, not octal 8
        self.assertEqual(done.returncode, 0, done)
        self.assertEqual(done.stdout, b"0123456789")

    def test_help_that_cannot_be_written_is_an_error(self):
        for redirect in (">&-", ">/dev/full"):
            with self.subTest(redirect=redirect):
                done = self.run_demo("--help", redirect=redirect)
                self.assertEqual(done.returncode, 1, done)
                self.assertIn(b"cannot write the help", done.stderr)
        done = self.run_demo("-h")
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"-h, --help", done.stdout)


if __name__ == "__main__":
    main()
