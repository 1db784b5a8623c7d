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

# A block device in RAM, as Python block devices are: RAMDisk(blocks).
RAMDISK = """
    class RAMDisk:
        def __init__(self, blocks):
            self.data = bytearray(blocks * 512)
        def readblocks(self, n, buf):
            buf[:] = self.data[n * 512:n * 512 + len(buf)]
        def writeblocks(self, n, buf):
            self.data[n * 512:n * 512 + len(buf)] = buf
        def ioctl(self, op, arg):
            return len(self.data) // 512 if op == 4 else None
"""


def mtool(*argv):
    """Runs an mtools command; its output, or a failure naming its error."""
    r = subprocess.run(argv, capture_output=True, timeout=60, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    if r.returncode != 0:
        raise AssertionError("%s failed: %s" % (argv[0], r.stderr.decode(errors="replace")))
    return r.stdout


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

    def drive(self, exe, programs, files=None):
        """A drive made by a first boot, holding the programs as /prog0.py, /prog1.py ... A program
        is its source, or a tuple of sources put one after the other. files maps further paths on
        the drive ("dir/name") to their bytes; their folders are made."""
        path = os.path.join(self.tmp, "flash.bin")
        with Board([exe, "--no-rt", "--vm-runs=1", "--flash=" + path], cwd=self.tmp) as b:
            b.expect_exit(0)
        programs_files = {"boot.py": CHAIN % "/prog0.py"}
        for i, parts in enumerate(programs):
            source = "".join(textwrap.dedent(p) for p in ((parts,) if isinstance(parts, str) else parts))
            chain = CHAIN % ("/prog%d.py" % (i + 1)) if i + 1 < len(programs) else ""
            programs_files["prog%d.py" % i] = chain + source
        contents = {name: text.encode() for name, text in programs_files.items()}
        contents.update(files or {})
        folders = {name.rsplit("/", 1)[0] for name in contents if "/" in name}
        for folder in sorted({f[:i] for f in folders for i in range(len(f) + 1) if i == len(f) or f[i] == "/"}):
            mtool("mmd", "-i", path, "::" + folder)
        for name, data in contents.items():
            src = os.path.join(self.tmp, "upload")
            with open(src, "wb") as f:
                f.write(data)
            mtool("mcopy", "-o", "-i", path, src, "::" + name)
        return path

    def board(self, *programs, production=False, args=(), timeout=20, files=None):
        """The board running the programs, one run each, on the console harness."""
        exe = PRODUCTION_BOARD if production else TEST_BOARD
        path = self.drive(exe, programs, files)
        argv = [exe, "--no-rt", "--vm-runs=%d" % (len(programs) + 1), "--flash=" + path, *args]
        return Board(argv, console="pipe", timeout=timeout, cwd=self.tmp)

    def run_programs(self, *programs, production=False, args=(), timeout=20, files=None):
        """Runs the programs to the end: what they printed (tracebacks included) as text, the log and
        the exit status."""
        with self.board(*programs, production=production, args=args, timeout=timeout, files=files) as b:
            status = b.wait()
            return program_output(b.output), b.log.decode(errors="replace"), status

    def assertRuns(self, program, want, **kw):
        """The program ends normally and prints exactly want."""
        got, log, status = self.run_programs(program, **kw)
        self.assertEqual((got, status), (textwrap.dedent(want), 0), "\n--- log\n" + log)


def main():
    unittest.main(argv=sys.argv[:1], verbosity=2)
