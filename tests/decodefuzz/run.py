# Mutation fuzzing of the two decoders of untrusted bytes: msgpack.unpack and zlib.decompress.
#
#   run.py PYRUN [--cases N] [--seed S] [--batch B] [--jobs J] [--timeout SEC]
#          [--heap-limit BYTES]... [--wrap CMD]
#
# The seeds are MessagePack objects of every form and zlib, gzip and bare DEFLATE streams (made
# here by python3-msgpack, when it is there, and Python's zlib, and by hand for the forms they do
# not write). Each case mutates one seed (bit flips, byte changes, cuts, inserts, repeats, length
# fields set to their largest), drawn from its own generator so that a case number alone
# reproduces it. Cases run in batches: one pyrun program decodes each of B cases in turn, printing
# the case number first, under each --heap-limit given (default: unlimited, 96 KiB and 48 KiB,
# where the zlib state often no longer fits).
# A run fails when pyrun dies by a signal, exits with anything but 0, reports a memory error
# under --wrap, or outlives the timeout: every input must end in a value or a Python exception
# (MemoryError included), soon. The failing batch program is kept in /tmp/decodefuzz-fail/; the
# exit status is 1 when any run failed.
#
# By hand, longer and under the sanitizers or valgrind, with the builds that tests/korfuzz/run.py
# describes:
#   ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 python3 tests/decodefuzz/run.py \
#       /tmp/build-fuzz-asan/pyrun --cases 50000 --timeout 20
#   python3 tests/decodefuzz/run.py build/pyrun --cases 3000 --timeout 60 \
#       --wrap 'valgrind -q --error-exitcode=99 --undef-value-errors=no'
import argparse
import concurrent.futures
import os
import random
import re
import shlex
import subprocess
import sys
import tempfile
import zlib

FAIL_DIR = '/tmp/decodefuzz-fail'
MEMORY_ERROR = re.compile(rb'AddressSanitizer|runtime error:|ERROR SUMMARY: [1-9]|Invalid (read|write|free)')


def msgpack_seeds():
    hand = [b'\xc0', b'\xc3', b'\x7f', b'\xe0', b'\xcc\xff', b'\xcd\xff\xff', b'\xce\xff\xff\xff\xff',
            b'\xcf' + b'\xff' * 8, b'\xd3' + b'\x80' + bytes(7), b'\xd0\x80', b'\xd1\x80\x00', b'\xd2\x80\x00\x00\x00',
            b'\xca\x7f\xc0\x00\x00', b'\xcb' + bytes(8), b'\xa3abc', b'\xd9\x03abc', b'\xda\x00\x03abc',
            b'\xdb\x00\x00\x00\x03abc', b'\xc4\x02hi', b'\xc5\x00\x02hi', b'\xc6\x00\x00\x00\x02hi',
            b'\xd4\x05A', b'\xd5\x05AB', b'\xd6\xffABCD', b'\xd7\x01' + bytes(8), b'\xd8\x01' + bytes(16),
            b'\xc7\x03\x05abc', b'\xc8\x00\x03\x05abc', b'\xc9\x00\x00\x00\x03\x05abc',
            b'\x93\x01\x02\x03', b'\xdc\x00\x02\xc0\xc0', b'\xdd\x00\x00\x00\x01\xc3',
            b'\x82\xa1a\x01\xa1b\x92\x01\x02', b'\xde\x00\x01\x01\x02', b'\xdf\x00\x00\x00\x01\xc0\xc0',
            b'\x91' * 40 + b'\x00', b'\x81\x91\x01\x02', b'\xa2\xc3\xa9']
    try:
        import msgpack
    except ImportError:
        return hand
    values = [[1, -1, 300, -300, 70000, 2**40, -2**40, 1.5, None, True, 'text', b'bytes'],
              {'k': [1, {'n': None}], 'x': b'\x00' * 40, 'l': list(range(20))},
              [msgpack.ExtType(7, b'payload'), msgpack.Timestamp(1, 2)], 'x' * 300, {i: str(i) for i in range(17)}]
    return hand + [msgpack.packb(v, use_bin_type=True) for v in values]


def zlib_seeds():
    data = [b'', b'a', b'hello hello hello hello', bytes(range(256)) * 3, b'the quick brown fox ' * 40]
    out = []
    for i, d in enumerate(data):
        for wbits in (15, 31, -15):
            level = (i * 3) % 10
            c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED)[i % 2])
            out.append(({15: 0, 31: 31, -15: -15}[wbits], c.compress(d) + c.flush()))
    out.append((-15, b'\x01\x05\x00\xfa\xffhello'))
    return out


def mutate(rng, data):
    data = bytearray(data)
    how = []
    for _ in range(rng.choice((1, 1, 2, 3, 5))):
        op = rng.randrange(7)
        if op == 0 and data:
            i = rng.randrange(len(data))
            data[i] ^= 1 << rng.randrange(8)
        elif op == 1 and data:
            data[rng.randrange(len(data))] = rng.choice((0, 0xff, 0x7f, 0x80, 0xc1, 0x91, 0xdd, 0xdf, rng.randrange(256)))
        elif op == 2 and data:
            data = data[:rng.randrange(len(data))]
        elif op == 3:
            i = rng.randrange(len(data) + 1)
            data[i:i] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 6)))
        elif op == 4 and data:
            i = rng.randrange(len(data))
            data[i:i] = data[i:i + rng.randrange(1, 9)] * rng.randrange(2, 40)
        elif op == 5 and len(data) > 4:
            i = rng.randrange(len(data) - 4)
            data[i:i + 4] = b'\xff\xff\xff\xff'
        elif op == 6:
            data += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 20)))
        how.append(str(op))
    return bytes(data), how


PROGRAM = '''import io, msgpack, zlib
def m(h, use_list):
    s = io.BytesIO(bytes.fromhex(h))
    for _ in range(3):
        msgpack.unpack(s, use_list=use_list, ext_hook=lambda c, d: (c, d) if c & 1 else None)
def z(h, wbits):
    zlib.decompress(bytes.fromhex(h), wbits)
CASES = (
%s
)
for i, f, h, a in CASES:
    print(i)
    try:
        f(h, a)
    except Exception:
        pass
print("done")
'''


def run(args, prog_path, limit):
    cmd = shlex.split(args.wrap) + [args.pyrun]
    if limit:
        cmd += ['--heap-limit', str(limit)]
    cmd.append(prog_path)
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=args.timeout, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        last = (e.stdout or b'').strip().splitlines()[-1:] or [b'?']
        return 'timeout at case %s' % last[0].decode(errors='replace')
    last = r.stdout.strip().splitlines()[-1:] or [b'?']
    if MEMORY_ERROR.search(r.stderr):
        return 'memory error after case %s' % last[0].decode(errors='replace')
    if r.returncode != 0 or last[0] != b'done':
        return 'exit %d after case %s: %s' % (r.returncode, last[0].decode(errors='replace'),
                                              r.stdout.decode(errors='replace')[-300:])
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pyrun')
    ap.add_argument('--cases', type=int, default=3000)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--batch', type=int, default=60)
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 4)
    ap.add_argument('--timeout', type=float, default=20.0)
    ap.add_argument('--heap-limit', type=int, action='append', dest='limits')
    ap.add_argument('--wrap', default='')
    args = ap.parse_args()
    args.pyrun = os.path.abspath(args.pyrun)
    limits = args.limits or [0, 98304, 49152]
    mseeds, zseeds = msgpack_seeds(), zlib_seeds()
    batches = []
    for start in range(0, args.cases, args.batch):
        lines = []
        for case in range(start, min(start + args.batch, args.cases)):
            rng = random.Random('%d:%d' % (args.seed, case))
            if rng.randrange(2):
                data, how = mutate(rng, rng.choice(mseeds))
                lines.append('(%d, m, %r, %s),' % (case, data.hex(), rng.randrange(2) == 0))
            else:
                wbits, seed = rng.choice(zseeds)
                data, how = mutate(rng, seed)
                lines.append('(%d, z, %r, %d),' % (case, data.hex(), rng.choice((wbits, wbits, 0, 31, -15))))
        batches.append(PROGRAM % '\n'.join(lines))
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        def one(job):
            k, limit = job
            path = os.path.join(tmp, 'batch%d_%d.py' % (k, limit))
            with open(path, 'w') as f:
                f.write(batches[k])
            return k, limit, run(args, path, limit)
        jobs = [(k, limit) for k in range(len(batches)) for limit in limits]
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for k, limit, why in pool.map(one, jobs):
                if why:
                    os.makedirs(FAIL_DIR, exist_ok=True)
                    path = os.path.join(FAIL_DIR, 'seed%d_batch%d.py' % (args.seed, k))
                    with open(path, 'w') as f:
                        f.write(batches[k])
                    failures.append(path)
                    print('FAIL batch %d, heap limit %d: %s -> %s' % (k, limit, why, path))
    print('%d cases in %d batches at heap limits %s: %d runs failed' % (
        args.cases, len(batches), limits, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
