#!/usr/bin/env python3
"""struct 'e' and array 'e' under pyrun against CPython, at the quarter points of every half step.

For every finite binary16 value h and the next one up, the single-precision values at h, a
quarter, half and three quarters of the way are packed under pyrun, positive and negative, by
struct.pack('<e') and by array.array('e'). CPython's struct.pack('<e') of the same value is the
expected pattern wherever the value is not exactly half way; at an exact tie the interpreter rounds
away from zero (CPython to even), so a tie is judged by exact arithmetic: the neighbour of the
larger magnitude. The first differences are printed with their values.

    half_oracle.py PYRUN OUT_DIR
"""
import os
import struct
import subprocess
import sys
from fractions import Fraction


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def half(bits):
    return struct.unpack('<e', struct.pack('<H', bits))[0]


def points():
    seen = set()
    for h in range(0x7c00):
        lo = half(h)
        hi = half(h + 1) if h + 1 < 0x7c00 else 65520.0
        for k in range(4):
            x = f32(lo + (hi - lo) * k / 4)
            if x not in seen:
                seen.add(x)
                yield x


def expected(x):
    """CPython's pattern, except at an exact tie between two neighbours: the one further from zero."""
    bits = struct.unpack('<H', struct.pack('<e', x))[0] if abs(x) < 65520 else (0x7c00 | (0x8000 if x < 0 else 0))
    mag = bits & 0x7fff
    if mag == 0x7c00:
        return bits
    got = Fraction(half(mag))
    a = abs(Fraction(x))
    other = mag + 1 if a > got else mag - 1
    if 0 <= other <= 0x7c00:
        o = Fraction(half(other)) if other < 0x7c00 else Fraction(65536)
        if abs(a - got) == abs(a - o) and o > got:
            mag = other
    return (bits & 0x8000) | mag


def main():
    pyrun, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    values = []
    for x in points():
        values.append(x)
        values.append(-x)
    data = os.path.join(out_dir, 'values.bin')
    with open(data, 'wb') as f:
        f.write(struct.pack('<%df' % len(values), *values))
    prog = os.path.join(out_dir, 'half.py')
    with open(prog, 'w') as f:
        f.write(
            "import array, struct\n"
            "raw = open(%r, 'rb').read()\n"
            "n = len(raw) // 4\n"
            "vals = struct.unpack('<%%df' %% n, raw)\n"
            "packed = bytearray()\n"
            "for v in vals:\n"
            "    packed += struct.pack('<e', v)\n"
            "arr = array.array('e', vals)\n"
            "print(packed.hex())\n"
            "print(bytes(arr).hex())\n" % data)
    run = subprocess.run([pyrun, '--heap', str(64 << 20), prog], capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        print(run.stdout[-2000:], run.stderr[-2000:])
        return 1
    lines = run.stdout.split()
    failures = 0
    for label, text in zip(('struct', 'array'), lines):
        got = struct.unpack('<%dH' % len(values), bytes.fromhex(text))
        for x, g in zip(values, got):
            want = expected(x)
            if g != want:
                failures += 1
                if failures <= 20:
                    print('%s %r (%s): got %04x, want %04x' % (label, x, x.hex(), g, want))
    print('%d values, %d differences' % (len(values), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
