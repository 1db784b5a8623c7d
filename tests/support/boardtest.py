"""The tests of the firmware on the simulated board: drives made by a first boot and filled with
mtools, the firmware started on the console harness (board_console), and what the supervisor prints.

Two kinds of test class, each in a fresh folder (self.tmp) per test:

BoardTest runs the production firmware of the build's board_config.json (TW_BOARD_CONFIG names it;
ctest sets it for every test script), which also gives the build's identity settings and tools.

HardwareTest runs programs on the firmwares named on the command line,
    test_NAME.py TEST_BOARD PRODUCTION_BOARD
(tarnwick-test, the test board, and tarnwick, the production board). The programs of a test go on
a fresh drive and run one after the other, each in a run of its own: boot.py names the first as
the next code file, each names the one after it, and --vm-runs ends the board after the last.
"""
import json
import os
import re
import shutil
import sys
import tempfile
import textwrap
import unittest

from board_console import Board, BoardError, program_runs, strip_osc  # noqa: F401
from mtools import Image, mtools  # noqa: F401

CONFIG = None
if "TW_BOARD_CONFIG" in os.environ:
    with open(os.environ["TW_BOARD_CONFIG"]) as _f:
        CONFIG = json.load(_f)

# What the supervisor prints.
CLEAR = "\x1b[2K\x1b[0G"
DONE = "\r\nCode done running.\r\n"
WAIT_LINES = (CLEAR + "Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
              "\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n")
TITLE_CLEAR = "\x1b]0;\x1b\\"
DEFAULT_UID = "5340C0DE" + "0" * 56
if CONFIG:
    EXE = CONFIG["firmware"]  # BoardTest's firmware; a test module may set another
    BANNER = "%s Tarnwick %s on %s; nRF5340 simulated boards (BabbleSim) with nrf5340" % (
        CONFIG["maker"], CONFIG["version"], CONFIG["build_date"])
    BOOT_HEADER = BANNER + "\r\nBoard ID:native_viv5340ired\r\nUID:%s\r\n"


def boot_header(uid=DEFAULT_UID):
    return BOOT_HEADER % uid


def announce(name):
    return CLEAR + name + " output:\r\n"


def status_line(status):
    """The status line as the console gets it: a title with the snake, the run status and the version."""
    return "\x1b]0;\U0001F40D%s | %s\x1b\\" % (status, CONFIG["version"])


def first_boot(exe, path, *args, cwd=None):
    """Boots the firmware once on a blank flash file: the drive is created and the boot run made."""
    with Board([exe, "--no-rt", "--vm-runs=1", "--flash=" + path, *args], cwd=cwd) as b:
        b.expect_exit(0)
    return Image(path)


class FirmwareTest(unittest.TestCase):
    """Each test in a fresh folder."""

    TMP_PREFIX = "twboard-"

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix=self.TMP_PREFIX)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


class BoardTest(FirmwareTest):
    """The production firmware of the build's config; drives are Image records."""

    def drive(self, name="flash.bin", files=None, *boot_args, keep_code=True):
        """A drive made by a first boot, with files (name -> text; a name ending in "/" a folder) put
        on it; without keep_code the first boot's own /code.py is removed first."""
        d = first_boot(EXE, os.path.join(self.tmp, name), *boot_args)
        if not keep_code:
            d.remove("code.py")
        d.put_files(files or {})
        return d

    def board(self, drive, *args, console="pipe", timeout=10, rt=False):
        argv = [EXE, "--flash=" + drive.path, *args]
        if not rt:
            argv.insert(1, "--no-rt")
        return Board(argv, console=console, timeout=timeout, cwd=self.tmp)

    def run_board(self, drive, *args, send=b"", timeout=20):
        """Runs to the end (give --vm-runs=N): the console output as str, the log, the status."""
        with self.board(drive, *args, timeout=timeout) as b:
            if send:
                b.send(send)
            status = b.wait()
            return strip_osc(b.output).decode("utf-8", "replace"), b.log.decode(errors="replace"), status

    def assertText(self, got, want):
        if isinstance(got, bytes):
            got = got.decode("utf-8", "replace")
        self.assertEqual(got, want, "\n--- got\n%r\n--- want\n%r" % (got, want))


# HardwareTest's firmwares, from the command line (None when it names none).
_FIRMWARES = [os.path.abspath(a) for a in sys.argv[1:3] if os.path.isfile(a)]
TEST_BOARD, PRODUCTION_BOARD = (_FIRMWARES + [None, None])[:2]

CHAIN = 'import supervisor; supervisor.set_next_code_file(%r, reload_on_success=True, reload_on_error=True)\n'
PROGRAM = re.compile(r"/prog\d+\.py")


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


def programs_output(console):
    """What the chained programs (/prog0.py, /prog1.py ...) printed, one run after the other."""
    return "".join(run.output for run in program_runs(console) if PROGRAM.fullmatch(run.name))


class HardwareTest(FirmwareTest):
    """Chained programs on the command line's firmwares; drives are flash file paths."""

    TMP_PREFIX = "twhw-"
    maxDiff = None

    def drive(self, exe, programs, files=None):
        """A drive made by a first boot, holding the programs as /prog0.py, /prog1.py ... A program
        is its source, or a tuple of sources put one after the other. files maps further paths on
        the drive ("dir/name") to their bytes; their folders are made."""
        image = first_boot(exe, os.path.join(self.tmp, "flash.bin"), cwd=self.tmp)
        contents = {"boot.py": CHAIN % "/prog0.py"}
        for i, parts in enumerate(programs):
            source = "".join(textwrap.dedent(p) for p in ((parts,) if isinstance(parts, str) else parts))
            chain = CHAIN % ("/prog%d.py" % (i + 1)) if i + 1 < len(programs) else ""
            contents["prog%d.py" % i] = chain + source
        contents.update(files or {})
        image.put_files(contents)
        return image.path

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
            return programs_output(b.output), b.log.decode(errors="replace"), status

    def assertRuns(self, program, want, **kw):
        """The program ends normally and prints exactly want."""
        got, log, status = self.run_programs(program, **kw)
        self.assertEqual((got, status), (textwrap.dedent(want), 0), "\n--- log\n" + log)

    def run_with_files(self, program, files=(), timeout=120):
        """Runs the program on the production board over a fresh drive that also holds files ({name:
        bytes}); answers what it printed and the flash file, which holds what it wrote."""
        path = self.drive(PRODUCTION_BOARD, [program], dict(files))
        argv = [PRODUCTION_BOARD, "--no-rt", "--vm-runs=2", "--flash=" + path]
        with Board(argv, console="pipe", timeout=timeout, cwd=self.tmp) as b:
            status = b.wait()
            out = programs_output(b.output)
        self.assertEqual(status, 0, out)
        return out, path

    def fetch(self, flash, name):
        """A file of the drive."""
        return Image(flash).get(name)


def main():
    """Runs the module's tests; arguments that name files (the firmwares, other executables) are the
    script's own, the others select tests as unittest's do."""
    unittest.main(argv=sys.argv[:1] + [a for a in sys.argv[1:] if not os.path.isfile(a)], verbosity=2)
