#!/usr/bin/env python3
"""zlib.decompress speed under pyrun against CPython's zlib, by hand:

    python3 bench/zlib_inflate.py [--pyrun build/pyrun] [--rounds 3] [--repeat 3]

For text, random and zero data of 1 MiB compressed at levels 1, 6 and 9 (zlib framing), a program
decompresses the stream REPEAT times or more (about two seconds of work) under pyrun (with a heap large enough for the output), timed
as a whole process less a run that decompresses nothing, so the start-up and the reading of the
stream do not count (pyrun's own clock is virtual); CPython's zlib.decompress of the same stream
is timed in this process. Prints MB/s of output for each and the ratio of the times
(pyrun/CPython; lower is faster).
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time
import timeit
import zlib

SIZE = 1 << 20
PROGRAM = '''import zlib
from zdata import DATA
for _ in range(%d):
    out = zlib.decompress(DATA)
print(%d and len(out))
'''


def data_of(kind, rng):
    if kind == 'zeros':
        return bytes(SIZE)
    if kind == 'random':
        return rng.randbytes(SIZE)
    words = 'board flash heap stack python console timer display sensor the a of to and'.split()
    out = bytearray()
    while len(out) < SIZE:
        out += rng.choice(words).encode() + b' '
    return bytes(out[:SIZE])


def best_time(cmd, cwd, rounds):
    best = float('inf')
    for _ in range(rounds):
        t0 = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--pyrun', default=os.path.join(os.path.dirname(__file__), '..', 'build', 'pyrun'))
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--repeat', type=int, default=3, help='the fewest decompressions a pyrun run makes')
    args = ap.parse_args()
    pyrun = os.path.abspath(args.pyrun)
    rng = random.Random(5)
    print('%-7s %5s %9s %12s %12s %7s' % ('data', 'level', 'ratio', 'pyrun MB/s', 'CPython MB/s', 'time'))
    with tempfile.TemporaryDirectory() as tmp:
        for kind in ('text', 'random', 'zeros'):
            data = data_of(kind, rng)
            for level in (1, 6, 9):
                packed = zlib.compress(data, level)
                # In pieces: one literal of megabytes would make the compile, not the run, the work.
                with open(os.path.join(tmp, 'zdata.py'), 'w') as f:
                    f.write('P = []\n')
                    for k in range(0, len(packed), 2048):
                        f.write('P.append(bytes.fromhex(%r))\n' % packed[k:k + 2048].hex())
                    f.write("DATA = b''.join(P)\n")
                def pyrun_time(repeat):
                    path = os.path.join(tmp, 'run%d.py' % repeat)
                    with open(path, 'w') as f:
                        f.write(PROGRAM % (repeat, repeat))
                    return best_time([pyrun, '--heap', str(24 << 20), path], tmp, args.rounds)
                base = pyrun_time(0)
                # Enough decompressions for about two seconds of work beyond the start-up.
                once = max(pyrun_time(1) - base, 0.002)
                repeat = max(args.repeat, min(400, int(2.0 / once) + 1))
                runs = [pyrun_time(repeat), base]
                times = {'pyrun': (runs[0] - runs[1]) / repeat,
                         'cpython': min(timeit.repeat(lambda: zlib.decompress(packed), number=20,
                                                      repeat=args.rounds)) / 20}
                mbps = {k: SIZE / 1e6 / v for k, v in times.items()}
                print('%-7s %5d %8.3f%% %12.1f %12.1f %7.2f' % (kind, level, 100.0 * len(packed) / SIZE,
                                                               mbps['pyrun'], mbps['cpython'],
                                                               times['pyrun'] / times['cpython']))


if __name__ == '__main__':
    main()
