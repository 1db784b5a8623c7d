"""Shared pieces of the image-file tests: a program runs on the production board's firmware over a
drive that also holds binary files put there with mtools, and files it wrote are fetched back.

Usage of every test script: test_NAME.py TEST_BOARD PRODUCTION_BOARD.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hardware"))
import hwlib  # noqa: E402
from hwlib import Board, main, program_output  # noqa: E402,F401


class ImageTest(hwlib.HardwareTest):
    def mtools(self, *args):
        r = subprocess.run(args, capture_output=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError("%s failed: %s" % (args[0], r.stderr.decode(errors="replace")))

    def run_with_files(self, program, files=(), timeout=120):
        """Runs the program over a fresh drive holding files ({name: bytes}); answers what it printed
        and the flash file, which holds what it wrote."""
        exe = hwlib.PRODUCTION_BOARD
        path = self.drive(exe, [program])
        for name, data in dict(files).items():
            src = os.path.join(self.tmp, "put-" + name)
            with open(src, "wb") as f:
                f.write(data)
            self.mtools("mcopy", "-o", "-i", path, src, "::" + name)
        argv = [exe, "--no-rt", "--vm-runs=2", "--flash=" + path]
        with Board(argv, console="pipe", timeout=timeout, cwd=self.tmp) as b:
            status = b.wait()
            out = program_output(b.output)
        self.assertEqual(status, 0, out)
        return out, path

    def fetch(self, flash, name):
        dst = os.path.join(self.tmp, "got-" + name)
        self.mtools("mcopy", "-o", "-i", flash, "::" + name, dst)
        with open(dst, "rb") as f:
            return f.read()
