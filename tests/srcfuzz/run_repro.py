#!/usr/bin/env python3
# Every repro/*.py once made the compiler or the code it emits fail (see each file's first line).
# Usage: run_repro.py PYRUN KORWRITE. Each must now run under pyrun, compile with korwrite to a .kor
# file the loader takes, and get the same verdict from both on whether it compiles; no signal, no
# safe-mode exit, no hang.
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import check  # noqa: E402

pyrun, korwrite = (os.path.abspath(p) for p in sys.argv[1:3])
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'repro')
failed = 0
for name in sorted(os.listdir(here)):
    if not name.endswith('.py'):
        continue
    with open(os.path.join(here, name), 'rb') as f:
        src = f.read()
    with tempfile.TemporaryDirectory() as wd:
        found = check(src, pyrun, korwrite, wd)
    for kind, detail in found:
        print('%s: %s: %s' % (name, kind, detail[:300]))
    failed += bool(found)
print('%d repro programs failed' % failed if failed else 'every repro program passes')
sys.exit(1 if failed else 0)
