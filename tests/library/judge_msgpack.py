#!/usr/bin/env python3
"""Runs the generated msgpack program under pyrun; each "P" line's bytes are unpacked by
python3-msgpack and shown in the program's canonical form before the output is compared.

Usage: judge_msgpack.py PYRUN PROGRAM EXPECTED
"""
import os
import subprocess
import sys

import msgpack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'oracle'))
import gen_msgpack_oracle  # noqa: E402

pyrun, program, expected = sys.argv[1:4]  # a fourth argument (the exit code, 0) is not read
folder, name = os.path.split(os.path.abspath(program))
result = subprocess.run([pyrun, '--heap', '33554432', name], capture_output=True, timeout=60, cwd=folder)
got = []
for line in result.stdout.decode(errors='replace').splitlines():
    if line.startswith('P '):
        try:
            value = msgpack.unpackb(bytes.fromhex(line[2:]), raw=False, strict_map_key=False)
            line = 'P ' + gen_msgpack_oracle.show(value)
        except Exception as e:  # a stream python3-msgpack refuses is a failure with its reason
            line = 'P refused (%s: %s) %s' % (type(e).__name__, e, line[2:])
    got.append(line)
with open(expected) as f:
    want = f.read().splitlines()
if got != want or result.returncode != 0:
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            print('line %d:\n  expected %s\n  got      %s' % (i + 1, w[:300], g[:300]))
            break
    print('rc %d, %d lines expected, %d got' % (result.returncode, len(want), len(got)))
    sys.stdout.write(result.stderr.decode(errors='replace')[-2000:])
    sys.exit(1)
