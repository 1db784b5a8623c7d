#!/usr/bin/env python3
"""hashlib's SHA-256 under pyrun against sha256sum, by hand:

    python3 bench/sha256_16m.py [--pyrun build/pyrun] [--rounds 3]

A program feeds 16 MiB to hashlib.new("sha256") in 64 KiB pieces and prints the digest; it is
timed as a whole process less a run that hashes nothing. sha256sum hashes a 16 MiB file of the
same bytes. Prints both times, MB/s and the ratio (pyrun/sha256sum; lower is faster), and checks
that the digests agree.
"""
import argparse
import os
import subprocess
import tempfile
import time

PIECE = bytes(range(256)) * 256
PROGRAM = '''import hashlib
piece = bytes(range(256)) * 256
h = hashlib.new("sha256")
for _ in range(%d):
    h.update(piece)
print(h.digest().hex())
'''


def best(cmd, rounds, **kw):
    t, out = float('inf'), None
    for _ in range(rounds):
        t0 = time.perf_counter()
        out = subprocess.run(cmd, capture_output=True, check=True, **kw).stdout
        t = min(t, time.perf_counter() - t0)
    return t, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--pyrun', default=os.path.join(os.path.dirname(__file__), '..', 'build', 'pyrun'))
    ap.add_argument('--rounds', type=int, default=3)
    args = ap.parse_args()
    pieces = (16 << 20) // len(PIECE)
    with tempfile.TemporaryDirectory() as tmp:
        runs = {}
        for n in (pieces, 0):
            path = os.path.join(tmp, 'h%d.py' % n)
            with open(path, 'w') as f:
                f.write(PROGRAM % n)
            runs[n] = best([os.path.abspath(args.pyrun), path], args.rounds)
        data = os.path.join(tmp, 'data.bin')
        with open(data, 'wb') as f:
            f.write(PIECE * pieces)
        tool, tool_out = best(['sha256sum', data], args.rounds)
    ours = runs[pieces][0] - runs[0][0]
    same = runs[pieces][1].decode().strip() == tool_out.decode().split()[0]
    print('pyrun %.3f s (%.0f MB/s), sha256sum %.3f s (%.0f MB/s), ratio %.2f, digests %s' % (
        ours, 16.777216 / ours, tool, 16.777216 / tool, ours / tool, 'agree' if same else 'DIFFER'))


if __name__ == '__main__':
    main()
