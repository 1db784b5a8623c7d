"""Members that come and go on one radio medium: what they leave behind.

    python3 bench/medium_churn.py [--cycles N] [--medium PATH]

Starts build/radiomedium with one scripted member, times its round trips (a sleep of 1 ms, asked
and granted, 2000 times) and reads the broker's memory; then N raw members (default 20000) join
and leave one after the other, and the round trips and the memory are measured again. Prints both,
the ratio of the round-trip times and the memory the broker holds more. A member that left costs
nothing: the ratio stays near 1 and the memory near 0. Run it by hand (make build first); it is not a
test."""
import os
import socket
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from blepeer import HDR, JOIN, VERSION, BlePeer, Medium  # noqa: E402


def main():
    args = sys.argv[1:]
    cycles = int(args[args.index("--cycles") + 1]) if "--cycles" in args else 20000
    binary = args[args.index("--medium") + 1] if "--medium" in args else os.path.join(HERE, "..", "build",
                                                                                        "radiomedium")
    tmp = tempfile.mkdtemp(prefix="twchurn-")
    m = Medium(binary, tmp, wait_for=1)
    try:
        runner = BlePeer(m.path, 0x22, timeout=30)

        def round_trips():
            start = time.perf_counter()
            for _ in range(2000):
                runner.sleep(0.001)
            return time.perf_counter() - start

        def rss_kib():
            with open("/proc/%d/status" % m.proc.pid) as f:
                return int(next(line for line in f if line.startswith("VmRSS:")).split()[1])
        round_trips()
        fresh, fresh_kib = round_trips(), rss_kib()
        for i in range(cycles):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            s.connect(m.path)
            s.send(HDR.pack(JOIN, VERSION, 0, 8, 0) + struct.pack("<II", 0x1000 + i % 0xE000, 0))
            s.recv(64)
            s.close()
        runner.sleep(0.01)
        after, after_kib = round_trips(), rss_kib()
        print("round trips: fresh %.3f s, after %d members left %.3f s, ratio %.2f" % (fresh, cycles, after,
                                                                                     after / fresh))
        print("broker memory: fresh %d KiB, after %d KiB (%+d KiB)" % (fresh_kib, after_kib, after_kib - fresh_kib))
        runner.close()
    finally:
        m.stop()


if __name__ == "__main__":
    main()
