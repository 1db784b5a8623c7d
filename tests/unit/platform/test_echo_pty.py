"""Drives the echo program through its pty: the console echoes, the process ends by posix_exit."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../support"))
from board_console import Board  # noqa: E402

program = sys.argv[1]


def run(*args):
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=20)


with tempfile.TemporaryDirectory() as tmp:
    helped = run("--help")
    assert helped.returncode == 0, helped
    for text in ("--echo-count=<count>", "Exit after echoing this many bytes", "--uart-pty", "--no-rt", "--flash=<path>"):
        assert text in helped.stdout, (text, helped.stdout)

    bad = run("--echo-count=many")
    assert bad.returncode == 1 and "bad value 'many'" in bad.stderr, bad

    flash = os.path.join(tmp, "drive.bin")
    with Board([program, "--no-rt", f"--flash={flash}", "--echo-count=300"], console="pty") as board:
        board.send(b"hello")
        board.read_until(b"hello")
        block = bytes(i % 256 for i in range(295))  # a paste: arrives at the line rate, nothing lost
        board.send(block)
        assert board.read_until(block) == block
        board.expect_exit(0)
        assert b"echo: 300 bytes" in board.log, board.transcript()
    assert os.path.getsize(flash) == 1 << 20
    with open(flash, "rb") as f:
        assert f.read() == b"\xff" * (1 << 20)
print("echo over pty: ok")
