"""Shared pieces of the board tests: the build's settings, drives made by a first boot and filled
with mtools, the firmware started on the console harness, and the texts the supervisor prints.

The build writes board_config.json (TW_BOARD_CONFIG names it): the firmware, the build's identity
settings and the tools. Each test gets a fresh folder (self.tmp).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_console import Board, BoardError, strip_osc  # noqa: E402,F401

with open(os.environ["TW_BOARD_CONFIG"]) as _f:
    CONFIG = json.load(_f)

EXE = CONFIG["firmware"]
BANNER = "%s Tarnwick %s on %s; nRF5340 simulated boards (BabbleSim) with nrf5340" % (
    CONFIG["maker"], CONFIG["version"], CONFIG["build_date"])
CLEAR = "\x1b[2K\x1b[0G"
DEFAULT_UID = "5340C0DE" + "0" * 56
WAIT_LINES = (CLEAR + "Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
              "\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n")
DONE = "\r\nCode done running.\r\n"
BOOT_HEADER = BANNER + "\r\nBoard ID:native_viv5340ired\r\nUID:%s\r\n"


def boot_header(uid=DEFAULT_UID):
    return BOOT_HEADER % uid


def announce(name):
    return CLEAR + name + " output:\r\n"


def status_line(status):
    """The status line as the console gets it: a title with the snake, the run status and the version."""
    return "\x1b]0;\U0001F40D%s | %s\x1b\\" % (status, CONFIG["version"])


TITLE_CLEAR = "\x1b]0;\x1b\\"


def run_tool(*argv, data=None):
    r = subprocess.run(argv, input=data, capture_output=True, timeout=30)
    if r.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(argv), r.stderr.decode(errors="replace")))
    return r.stdout


class Drive:
    """A flash file of the board, read and written with mtools between boots."""

    def __init__(self, path):
        self.path = path

    def first_boot(self, *args):
        """Boots once on a blank flash file: the drive is created and the boot run made."""
        with Board([EXE, "--no-rt", "--vm-runs=1", "--flash=" + self.path, *args]) as b:
            b.expect_exit(0)
        return self

    def put(self, name, data):
        if isinstance(data, str):
            data = data.encode()
        src = self.path + ".put"
        with open(src, "wb") as f:
            f.write(data)
        run_tool("mcopy", "-o", "-i", self.path, src, "::" + name)
        os.remove(src)

    def get(self, name):
        return run_tool("mcopy", "-n", "-i", self.path, "::" + name, "-")

    def mkdir(self, name):
        run_tool("mmd", "-i", self.path, "::" + name)

    def remove(self, name):
        run_tool("mdel", "-i", self.path, "::" + name)

    def names(self, folder="/"):
        out = run_tool("mdir", "-b", "-i", self.path, "::" + folder).decode()
        return sorted(line.rsplit("/", 1)[-1] for line in out.splitlines() if line.strip())


class BoardTest(unittest.TestCase):
    """Each test in a fresh folder; helpers to make drives and start the firmware."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="twboard-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def drive(self, name="flash.bin", files=None, *boot_args, keep_code=True):
        """A drive made by a first boot, with files (name -> text) put on it; without keep_code the
        first boot's own /code.py is removed first."""
        d = Drive(os.path.join(self.tmp, name)).first_boot(*boot_args)
        if not keep_code:
            d.remove("code.py")
        for fname, data in (files or {}).items():
            if fname.endswith("/"):
                d.mkdir(fname.rstrip("/"))
            else:
                d.put(fname, data)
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


def main():
    unittest.main(verbosity=2)
