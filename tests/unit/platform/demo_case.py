"""Base of the echo demo's test scripts: each test gets a fresh folder and runs the demo there.

A script calls main(); its first argument is the demo program."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../support"))
from board_console import Board  # noqa: E402

program = None


class DemoCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.flash = os.path.join(self.tmp.name, "flash.bin")

    def tearDown(self):
        self.tmp.cleanup()

    @property
    def program(self):
        return program

    def demo(self, *args, rt="--no-rt", **kw):
        """The demo on this test's flash file, paced as fast as possible unless rt says otherwise."""
        return Board([program, rt, f"--flash={self.flash}", *args], **kw)


def main():
    global program
    program = sys.argv.pop(1)
    unittest.main(module="__main__", verbosity=2)
