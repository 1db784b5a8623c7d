#!/usr/bin/env python3
"""Runs a generated program under pyrun and compares its output with the expected lines token by
token; an expected token "~BITS" (eight hex digits of a single-precision pattern) accepts a result
within one unit of the float word (22 significant bits: the pattern shifted right by two). NaN and
the infinities must match exactly.

Usage: judge_tolerant.py PYRUN PROGRAM EXPECTED [EXIT_CODE]
"""
import os
import subprocess
import sys


def close(want, got):
    try:
        a, b = int(want, 16), int(got, 16)
    except ValueError:
        return False
    if len(got) != 8 or (a >> 31) != (b >> 31) or a & 0x7f800000 == 0x7f800000 or b & 0x7f800000 == 0x7f800000:
        return a == b
    return abs((a >> 2) - (b >> 2)) <= 1


def same(want, got):
    w, g = want.split(), got.split()
    return len(w) == len(g) and all(close(x[1:], y) if x.startswith('~') else x == y for x, y in zip(w, g))


pyrun, program, expected = sys.argv[1:4]
folder, name = os.path.split(os.path.abspath(program))
result = subprocess.run([pyrun, name], capture_output=True, timeout=60, cwd=folder)
got = result.stdout.decode(errors='replace').splitlines()
with open(expected) as f:
    want = f.read().splitlines()
bad = [(i, w, g) for i, (w, g) in enumerate(zip(want, got)) if not same(w, g)]
if bad or len(got) != len(want) or result.returncode != 0:
    for i, w, g in bad[:10]:
        print('line %d: expected %s, got %s' % (i + 1, w, g))
    print('%d mismatches, rc %d, %d lines expected, %d got' % (len(bad), result.returncode, len(want), len(got)))
    sys.stdout.write(result.stderr.decode(errors='replace')[-2000:])
    sys.exit(1)
