#!/usr/bin/env python3
"""Differential runner for generated programs.

Usage: run.py PYRUN KORWRITE [--seeds A-B] [--jobs J] [--out DIR] [--heap BYTES]
              [--bigstack-pyrun PYRUN2 [--bigstack-heap BYTES]]

For every seed: generate the program (gen.py), run it under python3, under
PYRUN on the source, and compiled with KORWRITE then run from the .kor file.

Findings (each kept under DIR/findings/):
  signal    pyrun or korwrite died by a signal / abort
  korwrite  korwrite failed on a program that pyrun compiles, or the loader
            refused the .kor ("incompatible .kor file")
  hang      pyrun timed out while python3 finished quickly
  kordiff   output of pyrun on .py and on .kor differ
Differences between CPython and pyrun go to DIR/cpydiff/ for triage by hand.
"""
import argparse
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 20


def run(cmd, timeout=TIMEOUT, cwd=None):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout, cwd=cwd)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        return 'timeout', e.stdout or b'', e.stderr or b''


def crashed(rc):
    return isinstance(rc, int) and rc < 0


def one(seed, args):
    wd = os.path.join(args.out, 'work', str(seed))
    os.makedirs(wd, exist_ok=True)
    src = os.path.join(wd, 'p%d.py' % seed)
    kor = os.path.join(wd, 'p%d.kor' % seed)
    prog = subprocess.run([sys.executable, os.path.join(HERE, 'gen.py'), str(seed)],
                          stdout=subprocess.PIPE, check=True).stdout
    with open(src, 'wb') as f:
        f.write(prog)
    found = []
    crc, cout, _ = run(['python3', src], timeout=10, cwd=wd)
    heap = ['--heap', str(args.heap)]
    prc, pout, perr = run([args.pyrun] + heap + [src], cwd=wd)
    compiled = b'SyntaxError' not in pout + perr and b'MemoryError' not in (pout + perr)[:200]
    if crashed(prc):
        found.append(('signal', 'pyrun .py rc=%d' % prc))
    if prc == 'timeout' and crc != 'timeout':
        found.append(('hang', 'pyrun .py timed out, python3 rc=%s' % crc))
    krc, kout, kerr = run([args.korwrite, src, kor, 'p%d' % seed], cwd=wd)
    if crashed(krc):
        found.append(('signal', 'korwrite rc=%d' % krc))
    elif krc == 'timeout':
        found.append(('hang', 'korwrite timed out'))
    elif krc != 0:
        # a compile-time limit that pyrun reports the same way is no finding
        last = (kout + kerr).strip().split(b'\n')[-1].strip()
        if compiled and not (last and last in pout + perr):
            found.append(('korwrite', 'korwrite rc=%s: %s' % (krc, (kout + kerr)[-300:])))
    else:
        rrc, rout, rerr = run([args.pyrun] + heap + [kor], cwd=wd)
        if crashed(rrc):
            found.append(('signal', 'pyrun .kor rc=%d' % rrc))
        elif rrc == 'timeout' and prc != 'timeout':
            found.append(('hang', 'pyrun .kor timed out'))
        if b'incompatible .kor file' in rout + rerr:
            found.append(('korwrite', 'loader refused the .kor'))
        elif rrc != 'timeout' and prc != 'timeout' and rout != pout:
            # tracebacks name the source file; everything else must match
            found.append(('kordiff', 'py/kor outputs differ'))
        with open(os.path.join(wd, 'kor.out'), 'wb') as f:
            f.write(rout + b'\n--stderr--\n' + rerr)
    with open(os.path.join(wd, 'cpy.out'), 'wb') as f:
        f.write(cout)
    with open(os.path.join(wd, 'py.out'), 'wb') as f:
        f.write(pout + b'\n--stderr--\n' + perr)
    # CPython may still finalise objects after the program's last line
    cut = cout.rfind(b'\nG ')
    if cut >= 0:
        cout = cout[:cout.find(b'\n', cut + 1) + 1]
    cpydiff = crc == 0 and prc == 0 and cout != pout
    status = 'ok'
    if found:
        status = 'finding'
        for kind, msg in found:
            d = os.path.join(args.out, 'findings', '%s-%d' % (kind, seed))
            shutil.copytree(wd, d, dirs_exist_ok=True)
            with open(os.path.join(d, 'why.txt'), 'w') as f:
                f.write(msg + '\n')
    elif cpydiff:
        # the core's Python stack is small: a RuntimeError that CPython does
        # not show is nearly always stack exhaustion, kept apart from the rest
        status = 'cpydiff'
        if args.bigstack_pyrun:
            # a runner built with a larger Python stack: if it agrees with
            # CPython, the difference was stack exhaustion
            brc, bout, _ = run([args.bigstack_pyrun, '--heap', str(args.bigstack_heap), src], cwd=wd)
            if bout == cout:
                status = 'cpydiff-stack'
        elif b'RuntimeError' in pout and b'RuntimeError' not in cout:
            status = 'cpydiff-stack'
        shutil.copytree(wd, os.path.join(args.out, status, str(seed)), dirs_exist_ok=True)
    elif not compiled:
        status = 'nocompile'
    elif prc != 0:
        status = 'pyrun-rc%s' % prc
    shutil.rmtree(wd, ignore_errors=True)
    return seed, status, found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pyrun')
    ap.add_argument('korwrite')
    ap.add_argument('--seeds', default='1-100')
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    ap.add_argument('--out', default='/tmp/progfuzz-out')
    ap.add_argument('--heap', type=int, default=500000)
    ap.add_argument('--bigstack-pyrun', default=None,
                    help='optional runner with a larger Python stack, to sort out stack exhaustion')
    ap.add_argument('--bigstack-heap', type=int, default=400000)
    args = ap.parse_args()
    args.pyrun = os.path.abspath(args.pyrun)
    args.korwrite = os.path.abspath(args.korwrite)
    a, b = (int(x) for x in args.seeds.split('-'))
    counts = {}
    with ThreadPoolExecutor(args.jobs) as ex:
        for seed, status, found in ex.map(lambda s: one(s, args), range(a, b + 1)):
            counts[status] = counts.get(status, 0) + 1
            for kind, msg in found:
                print('FINDING seed %d: %s: %s' % (seed, kind, msg), flush=True)
    print('programs: %d' % (b - a + 1))
    for k in sorted(counts):
        print('  %-12s %d' % (k, counts[k]))
    return 1 if counts.get('finding') else 0


if __name__ == '__main__':
    sys.exit(main())
