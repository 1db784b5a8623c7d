"""Shared pieces of the hardware tests: Python programs run on the simulated board's firmware, their
console output compared with what the test expects.

Usage of every test script: test_NAME.py TEST_BOARD PRODUCTION_BOARD, the two firmwares of the build
(tarnwick-test, the test board, and tarnwick, the production board). The programs of a test go on a
fresh drive and run one after the other, each in a run of its own: boot.py names the first as the
next code file, each names the one after it, and --vm-runs ends the board after the last.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_console import Board, BoardError, strip_osc  # noqa: E402,F401

TEST_BOARD, PRODUCTION_BOARD = (os.path.abspath(p) for p in sys.argv[1:3])

CHAIN = 'import supervisor; supervisor.set_next_code_file(%r, reload_on_success=True, reload_on_error=True)\n'
RUN = re.compile(rb"\x1b\[2K\x1b\[0G/prog\d+\.py output:\r\n(.*?)(?:\r\nCode done running\.\r\n|\Z)", re.S)


# Program text shared by the tests: attempt(f) prints ok, or the exception f raised (an OSError
# by its number).
ATTEMPT = """
    def attempt(f):
        try:
            f()
            print('ok')
        except OSError as e:
            print('OSError', e.errno)
        except Exception as e:
            print(type(e).__name__, e)
"""


def program_output(console):
    """What the programs printed, from the console's bytes, as text with plain line feeds."""
    runs = RUN.findall(strip_osc(console))
    return b"".join(runs).decode("utf-8", "replace").replace("\r\n", "\n")


class HardwareTest(unittest.TestCase):
    """Each test in a fresh folder, which holds the programs and the board's flash file."""

    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="twhw-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def drive(self, exe, programs):
        """A drive made by a first boot, holding the programs as /prog0.py, /prog1.py ... A program
        is its source, or a tuple of sources put one after the other."""
        path = os.path.join(self.tmp, "flash.bin")
        with Board([exe, "--no-rt", "--vm-runs=1", "--flash=" + path], cwd=self.tmp) as b:
            b.expect_exit(0)
        files = {"boot.py": CHAIN % "/prog0.py"}
        for i, parts in enumerate(programs):
            source = "".join(textwrap.dedent(p) for p in ((parts,) if isinstance(parts, str) else parts))
            chain = CHAIN % ("/prog%d.py" % (i + 1)) if i + 1 < len(programs) else ""
            files["prog%d.py" % i] = chain + source
        for name, text in files.items():
            src = os.path.join(self.tmp, name)
            with open(src, "w") as f:
                f.write(text)
            r = subprocess.run(["mcopy", "-o", "-i", path, src, "::" + name], capture_output=True, timeout=30)
            if r.returncode != 0:
                raise AssertionError("mcopy failed: " + r.stderr.decode(errors="replace"))
        return path

    def board(self, *programs, production=False, args=(), timeout=20):
        """The board running the programs, one run each, on the console harness."""
        exe = PRODUCTION_BOARD if production else TEST_BOARD
        path = self.drive(exe, programs)
        argv = [exe, "--no-rt", "--vm-runs=%d" % (len(programs) + 1), "--flash=" + path, *args]
        return Board(argv, console="pipe", timeout=timeout, cwd=self.tmp)

    def run_programs(self, *programs, production=False, args=(), timeout=20):
        """Runs the programs to the end: what they printed (tracebacks included) as text, the log and
        the exit status."""
        with self.board(*programs, production=production, args=args, timeout=timeout) as b:
            status = b.wait()
            return program_output(b.output), b.log.decode(errors="replace"), status

    def assertRuns(self, program, want, **kw):
        """The program ends normally and prints exactly want."""
        got, log, status = self.run_programs(program, **kw)
        self.assertEqual((got, status), (textwrap.dedent(want), 0), "\n--- log\n" + log)


def main():
    unittest.main(argv=sys.argv[:1], verbosity=2)
