#!/usr/bin/env python3
# Runs the kept out-of-memory repros on the core runner.
#
#   run_repro.py PYRUN [--timeout S]
#
# Each tests/memfuzz/repro/*.py starts with a line "# pyrun OPTIONS" giving the runner options
# (--heap, --heap-limit) under which it once failed. It passes when the runner ends by itself with
# status 0 or 1 (a Python exception such as MemoryError is fine) and writes nothing to stderr; a
# signal, an abort (heap assertion), a safe-mode exit (64..82), any other status or a hang fails.
import argparse
import os
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pyrun')
    ap.add_argument('--timeout', type=float, default=20.0)
    args = ap.parse_args()
    rdir = os.path.join(HERE, 'repro')
    names = sorted(f for f in os.listdir(rdir) if f.endswith('.py')) if os.path.isdir(rdir) else []
    failed = 0
    for name in names:
        path = os.path.join(rdir, name)
        with open(path) as f:
            first = f.readline()
        if not first.startswith('# pyrun '):
            print('%s: first line does not give the pyrun options' % name)
            failed += 1
            continue
        opts = []
        for word in shlex.split(first[len('# pyrun '):]):
            if not word.startswith('--') and not word.isdigit():
                break
            opts.append(word)
        cmd = [os.path.abspath(args.pyrun)] + opts + [name]
        try:
            p = subprocess.run(cmd, cwd=rdir, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=args.timeout)
            status, err = p.returncode, p.stderr
        except subprocess.TimeoutExpired:
            status, err = 'timeout', b''
        ok = status in (0, 1) and not err
        print('%-40s %s' % (name, 'ok' if ok else 'FAIL (%s) %s' % (status, err[-200:])))
        failed += not ok
    print('%d repros, %d failing' % (len(names), failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
