"""Drives the echo program through its pty: the console echoes, the process ends by posix_exit."""
import os
import re
import select
import subprocess
import sys
import tempfile
import tty

program = sys.argv[1]


def read_exactly(fd, n, timeout=10.0):
    got = b""
    while len(got) < n:
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            raise AssertionError(f"timed out after {got!r}")
        got += os.read(fd, n - len(got))
    return got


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
    proc = subprocess.Popen([program, "--uart-pty", "--no-rt", f"--flash={flash}", "--echo-count=300"],
                            stderr=subprocess.PIPE, text=True)
    line = proc.stderr.readline()
    match = re.search(r"uart@8000 connected to pseudotty: (\S+)", line)
    assert match, line
    fd = os.open(match.group(1), os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    os.write(fd, b"hello")
    assert read_exactly(fd, 5) == b"hello"
    block = bytes(i % 256 for i in range(295))  # a paste: arrives at the line rate, nothing lost
    os.write(fd, block)
    assert read_exactly(fd, len(block)) == block
    rest = proc.stderr.read()
    assert proc.wait(timeout=10) == 0, rest
    assert "echo: 300 bytes" in rest, rest
    assert os.path.getsize(flash) == 1 << 20
    with open(flash, "rb") as f:
        assert f.read() == b"\xff" * (1 << 20)
    os.close(fd)
print("echo over pty: ok")
