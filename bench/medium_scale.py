"""Many boards on one radio medium: wall time per minute of board time.

    python3 bench/medium_scale.py [N ...] [--seconds S] [--medium PATH] [--firmware PATH]

For each N (default 2 4 8 12 30) starts build/radiomedium and N boards (--no-rt), half advertising
every 20 ms with data that changes every 200 ms, half scanning actively for 2 s at a time and then
connecting to one of the boards they heard for a second, each for S
seconds of board time (default 10); prints the wall time the whole run took, scaled to one minute
of board time, in total and per board, and where the processor time went: the medium's and all the
boards' together, in seconds of the run. Run it by hand (make build first); it is not a test."""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from mtools import Image  # noqa: E402

ADVERTISER = """
import _bleio, time
a = _bleio.adapter
n = 0
while time.monotonic() < %(end)r:
    n += 1
    a.start_advertising(b"\\x02\\x01\\x06\\x05\\x09b%%03d" %% (n %% 1000), interval=0.1)
    time.sleep(0.2)
    a.stop_advertising()
print("done", n)
"""

SCANNER = """
import _bleio, time
a = _bleio.adapter
links = 0
while time.monotonic() < %(end)r:
    found = None
    for e in a.start_scan(timeout=2, active=True):
        if e.connectable and found is None:
            found = e.address
    a.stop_scan()
    if found is not None:
        try:
            c = a.connect(found, timeout=1)
            links += 1
            time.sleep(1)
            c.disconnect()
        except Exception:
            pass
    time.sleep(0.1)
print("done", links)
"""


def option(name, default):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def main():
    root = os.path.normpath(os.path.join(HERE, ".."))
    firmware = option("--firmware", os.path.join(root, "build", "tarnwick"))
    medium_bin = option("--medium", os.path.join(root, "build", "radiomedium"))
    seconds = float(option("--seconds", "10"))
    skip = {sys.argv.index(o) + 1 for o in ("--seconds", "--medium", "--firmware") if o in sys.argv}
    counts = [int(a) for i, a in enumerate(sys.argv[1:], 1) if i not in skip and not a.startswith("--")]
    print("boards  wall s  wall s per board-minute  per board  medium cpu s  boards cpu s")
    for n in counts or [2, 4, 8, 12, 30]:
        with tempfile.TemporaryDirectory(prefix="twmedium-") as tmp:
            # The boards' drives first: each boot's start-up is not part of the figure.
            drives = []
            for i in range(n):
                path = os.path.join(tmp, "flash%d.bin" % i)
                subprocess.run([firmware, "--no-rt", "--vm-runs=1", "--flash=" + path], cwd=tmp,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                program = (ADVERTISER if i % 2 == 0 else SCANNER) % {"end": seconds}
                Image(path).put("code.py", program)
                drives.append(path)
            sock = os.path.join(tmp, "medium.sock")
            medium = subprocess.Popen([medium_bin, "--wait-for=%d" % n, sock], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            while not os.path.exists(sock):
                time.sleep(0.01)
            start = time.monotonic()
            boards = [subprocess.Popen([firmware, "--no-rt", "--vm-runs=2", "--flash=" + path,
                                        "--bt-medium=" + sock, "--device-id=%#x" % (0x10 + i)],
                                       cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL) for i, path in enumerate(drives)]
            boards_cpu = 0.0
            for b in boards:
                _, _, usage = os.wait4(b.pid, 0)
                b.returncode = 0
                boards_cpu += usage.ru_utime + usage.ru_stime
            wall = time.monotonic() - start
            with open("/proc/%d/stat" % medium.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            medium_cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            medium.terminate()
            medium.wait()
            per_minute = wall * 60 / seconds
            print("%6d  %6.1f  %23.1f  %9.2f  %12.1f  %12.1f" % (n, wall, per_minute, per_minute / n, medium_cpu,
                                                                boards_cpu), flush=True)


if __name__ == "__main__":
    main()
