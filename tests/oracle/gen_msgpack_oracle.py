#!/usr/bin/env python3
"""A program for pyrun and what python3-msgpack expects of it, both ways.

Usage: gen_msgpack_oracle.py OUT_BASE   (writes OUT_BASE.py and OUT_BASE.exp; needs msgpack)

"P" lines: the program packs a seeded corpus with msgpack.pack; the judge (tests/library/
judge_msgpack.py) unpacks each with msgpack.unpackb(raw=False, strict_map_key=False), which must
give the value the .exp line shows. "U" lines: the program unpacks what msgpack.packb wrote (every
int width, float 64, bin, str, arrays and maps of each width, ext -1 as a Timestamp) and prints it
in the same canonical form. Floats are shown as the bits of their single-precision pattern, after
the narrowing of gen_struct_oracle.py; dicts with their items sorted.
"""
import collections
import ctypes
import math
import os
import random
import struct
import sys

import msgpack

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_struct_oracle import single  # noqa: E402
from oracle_common import float_literal, write_test  # noqa: E402

SEED = 0x3d5
SHOW = '''def show(v):
    if v is None or isinstance(v, bool):
        return repr(v)
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return "f" + struct.pack("<f", v).hex()
    if isinstance(v, str):
        return "s" + v.encode().hex()
    if isinstance(v, (bytes, bytearray)):
        return "b" + bytes(v).hex()
    if hasattr(v, "code"):
        return "x%d:%s" % (v.code, bytes(v.data).hex())
    if isinstance(v, (list, tuple)):
        return "[" + ",".join(show(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(sorted(show(k) + ":" + show(x) for k, x in v.items())) + "}"
    return "?" + type(v).__name__
'''
exec(SHOW)  # the generator's show is the program's own
Ext = collections.namedtuple('Ext', 'code data')  # msgpack.ExtType refuses the negative codes

INT_EDGES = [0, 1, -1, 127, 128, -31, -32, -33, -128, -129, 255, 256, 32767, 32768, -32768, -32769, 65535,
             65536, 2**30 - 1, -2**30]
TEXT = 'abcxyz \u00e9\u00fc\u0416\u4e2d\u6587\U0001f600\n\t"\\'


def narrow(d):
    """A float 64 as the decoder holds it: to single precision (infinities beyond), then boxed."""
    return single(ctypes.c_float(d).value)


def rand_float(rng):
    if rng.randrange(6) == 0:
        return rng.choice((0.0, -0.0, 1.0, math.inf, -math.inf, math.nan))
    while True:
        v = single(rng.uniform(-1, 1) * 10.0 ** rng.randrange(-37, 39))
        if v == 0 or abs(v) >= 2.0 ** -126:
            return v


def rand_value(rng, depth):
    kind = rng.randrange(12 if depth < 3 else 8)
    if kind == 0:
        return rng.choice(INT_EDGES) if rng.randrange(2) else rng.randrange(-2**30, 2**30)
    if kind == 1:
        return rand_float(rng)
    # Payloads of the 16-bit length forms stand at the top level only, to keep the program small.
    if kind == 2:
        n = rng.choice((0, 1, 5, 31, 32, 40) + ((255, 256) if depth == 0 else ()))
        return ''.join(rng.choice(TEXT) for _ in range(n))
    if kind == 3:
        return bytes(rng.randrange(256) for _ in range(rng.choice((0, 1, 17) + ((255, 256, 300) if depth == 0 else ()))))
    if kind == 4:
        return bytearray(rng.randrange(256) for _ in range(rng.randrange(0, 9)))
    if kind == 5:
        return rng.choice((None, True, False))
    if kind == 6:
        n = rng.choice((0, 1, 2, 3, 4, 8, 16, 17) + ((300,) if depth == 0 else ()))
        return msgpack.ExtType(rng.randrange(128), bytes(rng.randrange(256) for _ in range(n)))
    if kind == 7:
        return rng.randrange(-2**30, 2**30)
    n = rng.choice((0, 1, 3, 15, 16, 20) if depth == 0 else (0, 1, 2, 3))
    if kind in (8, 9):
        return [rand_value(rng, depth + 1) for _ in range(n)]
    if kind == 10:
        return tuple(rand_value(rng, depth + 1) for _ in range(n))
    d = {}
    for _ in range(n):
        key = rng.choice((rng.randrange(-1000, 1000), ''.join(rng.choice(TEXT) for _ in range(rng.randrange(6))),
                          bytes(rng.randrange(256) for _ in range(rng.randrange(4))), None))
        d[key] = rand_value(rng, depth + 1)
    return d


def literal(v):
    if isinstance(v, float):
        return float_literal(v)
    if isinstance(v, bytearray):
        return 'bytearray(%r)' % bytes(v)
    if isinstance(v, msgpack.ExtType):
        return 'msgpack.ExtType(%d, %r)' % (v.code, v.data)
    if isinstance(v, list):
        return '[' + ', '.join(literal(x) for x in v) + ']'
    if isinstance(v, tuple):
        return '(' + ''.join(literal(x) + ', ' for x in v) + ')'
    if isinstance(v, dict):
        return '{' + ', '.join(literal(k) + ': ' + literal(x) for k, x in v.items()) + '}'
    if v == -2**30 and not isinstance(v, bool):  # the negation of the int object 2**30 stays one
        return '(-1073741823 - 1)'
    return repr(v)


def boundary_literal(v):
    """A short expression for a boundary value, so the program stays small."""
    if isinstance(v, str):
        return '%r * %d' % (v[0], len(v))
    if isinstance(v, bytes):
        return 'bytes(range(256)) * %d + bytes(%d)' % (len(v) // 256, len(v) % 256)
    if isinstance(v, list):
        return '[None] * %d' % len(v)
    return "{'k%%d' %% i: i %% 100 for i in range(%d)}" % len(v)


def packb_cases(rng):
    """Values python3-msgpack writes, and what the decoder should make of them."""
    cases = []
    for v in INT_EDGES + [2**30, 2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**32 - 1, 2**32, 2**63 - 1, -2**63,
                          2**64 - 1] + [rng.randrange(-2**63, 2**64) for _ in range(40)]:
        cases.append((msgpack.packb(v), v))
    for _ in range(40):
        d = rng.uniform(-1, 1) * 10.0 ** rng.randrange(-45, 45)
        cases.append((msgpack.packb(d), narrow(d)))
    for d in (0.1, 1e300, -1e300, 1e-300, math.inf, -math.inf):
        cases.append((msgpack.packb(d), narrow(d)))
    for n in (0, 1, 255, 256, 300):
        data = bytes(rng.randrange(256) for _ in range(n))
        cases.append((msgpack.packb(data, use_bin_type=True), data))
    for n in (0, 31, 32, 256, 300):
        text = ''.join(rng.choice(TEXT) for _ in range(n))
        cases.append((msgpack.packb(text), text))
    for n in (15, 16, 300):
        cases.append((msgpack.packb(list(range(n))), list(range(n))))
        m = {i: str(i) for i in range(n)}
        cases.append((msgpack.packb(m), m))
    # Every length at the edges of the forms: fixstr/str 8/16/32, bin 8/16/32, fix/16/32 arrays and maps.
    for text, _ in boundary_values():
        cases.append((msgpack.packb(text, use_bin_type=True), text))
    # Forms python3-msgpack picks only for large counts, written out by hand.
    cases.append((b'\xdd\x00\x00\x00\x02\xc0\xc3', [None, True]))
    cases.append((b'\xc6\x00\x00\x00\x03abc', b'abc'))
    cases.append((b'\xdb\x00\x00\x00\x02\xc3\xa9', '\u00e9'))
    cases.append((b'\xdf\x00\x00\x00\x01\xa1k\xc2', {'k': False}))
    for seconds, ns in ((0, 0), (2**32 - 1, 0), (1, 5), (2**34 - 1, 999999999), (-1, 0), (2**40, 1)):
        ts = msgpack.Timestamp(seconds, ns)
        cases.append((msgpack.packb(ts), Ext(-1, ts.to_bytes())))
    cases.append((msgpack.packb(msgpack.ExtType(5, b'abc')), Ext(5, b'abc')))
    cases.append((msgpack.packb([1, {b'k': [2.5, None]}, 'x'], use_bin_type=True), [1, {b'k': [narrow(2.5), None]}, 'x']))
    return cases


EDGES = (15, 16, 31, 32, 255, 256, 65535, 65536)


def boundary_values():
    """(value, map) at each edge length: strs of ASCII and of two-byte characters (the length counts
    bytes), bytes, lists and dicts with str keys."""
    out = []
    for n in EDGES:
        out.append(('x' * n, False))
        if n % 2 == 0:
            out.append(('\u00e9' * (n // 2), False))
        out.append((bytes(range(256)) * (n // 256) + bytes(n % 256), False))
        out.append(([None] * n, False))
        out.append(({'k%d' % i: i % 100 for i in range(n)}, True))
    return out


def expected_after_roundtrip(v):
    """What msgpack.unpackb gives for our packing of v."""
    if isinstance(v, msgpack.ExtType):
        return v
    if isinstance(v, (list, tuple)):
        return [expected_after_roundtrip(x) for x in v]
    if isinstance(v, dict):
        return {expected_after_roundtrip(k): expected_after_roundtrip(x) for k, x in v.items()}
    if isinstance(v, bytearray):
        return bytes(v)
    return v


def main():
    rng = random.Random(SEED)
    prog = ['# Generated by tests/oracle/gen_msgpack_oracle.py; judged with python3-msgpack.',
            'import io', 'import msgpack', 'import struct',
            'INF = float("inf")', 'NAN = float("nan")',
            SHOW,
            'def P(v):',
            '    b = io.BytesIO()',
            '    msgpack.pack(v, b)',
            '    print("P", b.getvalue().hex())',
            'def U(h):',
            '    print("U", show(msgpack.unpack(io.BytesIO(bytes.fromhex(h)))))']
    exp = []
    for _ in range(400):
        v = rand_value(rng, 0)
        prog.append('P(%s)' % literal(v))
        exp.append('P ' + show(expected_after_roundtrip(v)))
    # Our forms at the edges, byte for byte as python3-msgpack writes them; a dict's entries come in
    # its slot order, so for one the header is compared and the whole unpacked.
    prog.append('def H(v, n):')
    prog.append('    b = io.BytesIO()')
    prog.append('    msgpack.pack(v, b)')
    prog.append('    print("H", b.getvalue()[:n].hex())')
    prog.append('    P(v)')
    for v, is_map in boundary_values():
        packed = msgpack.packb(v, use_bin_type=True)
        if is_map:
            head = 1 if len(v) < 16 else 3 if len(v) < 65536 else 5
            prog.append('H(%s, %d)' % (boundary_literal(v), head))
            exp.append('H ' + packed[:head].hex())
        else:
            prog.append('H(%s, %d)' % (boundary_literal(v), len(packed)))
            exp.append('H ' + packed.hex())
        exp.append('P ' + show(expected_after_roundtrip(v)))
    for packed, want in packb_cases(rng):
        prog.append('U(%r)' % packed.hex())
        exp.append('U ' + show(want))
    write_test(sys.argv[1], prog, exp)


if __name__ == '__main__':
    main()
