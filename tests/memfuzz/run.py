#!/usr/bin/env python3
# Runs programs on the core runner with the collected heap capped at many sizes, to find faults
# that show only when memory runs out at an awkward moment.
#
#   run.py PYRUN [--jobs J] [--heap BYTES] [--progfuzz N] [--apifuzz N] [--calls N]
#          [--quick] [--step S [--step-below B]] [--fine-span N] [--only NAME] [--skip NAME]
#          [--timeout S] [--out DIR]
#
# Programs: tests/py/*.py that have a .exp, tests/korfuzz/seeds/*.py, tests/memfuzz/progs/*.py
# (which build objects until memory runs out and check what they built), N programs from
# tests/progfuzz/gen.py and N seeds of tests/apifuzz/fuzz.py. For each one the smallest
# --heap-limit at which it still ends as it does unlimited is found; then it is run at limits
# below that: every 64 bytes for the first 4 KiB, then every 256 bytes, then in steps of an
# eighth down to zero (--quick: every 128 bytes for 2 KiB, then coarser). The first area is small
# (--heap, 2048 by default), so the heap grows often. With --step S, a program whose smallest
# limit is at most B (32768) is run at every S bytes below it instead; --fine-span N runs every
# 16 bytes for the first N bytes below the smallest limit.
#
# A run may end with the normal output or with a Python exception (exit 1 and a traceback). It is
# a failure when it dies by a signal, aborts, exits 64..82 (restart into safe mode) or with any
# other status, hangs, writes to stderr what the unlimited run does not, or its output is corrupt:
# bytes that are not printable text, a traceback naming a file or line that does not exist, or an
# exit 1 that does not end in an exception line. Each failing case is kept in DIR
# (/tmp/memfuzz-fail by default) as the program, the options and the output.
import argparse
import os
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
MAX_LIMIT = 480 * 1024
ENDS = {}  # program name -> {exception name or exit status: runs}

EXC_LINE = re.compile(r'^[A-Za-z_][A-Za-z0-9_.]*(: .*)?$')
FILE_LINE = re.compile(r'^  File "([^"]*)", line (\d+)')


class Prog:
    def __init__(self, name, path, cwd):
        self.name = name
        self.path = path
        self.cwd = cwd


def run(pyrun, prog, heap, limit, timeout):
    # -> (status, stdout, stderr): status is an int exit code, -N for signal N, or 'timeout'.
    cmd = [pyrun, '--heap', str(heap)]
    if limit is not None:
        cmd += ['--heap-limit', str(limit)]
    cmd.append(prog.path)
    try:
        p = subprocess.run(cmd, cwd=prog.cwd, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return 'timeout', e.stdout or b'', e.stderr or b''
    return p.returncode, p.stdout, p.stderr


def line_count(path, cache={}):
    if path not in cache:
        try:
            with open(path, 'rb') as f:
                cache[path] = f.read().count(b'\n') + 1
        except OSError:
            cache[path] = None
    return cache[path]


def judge(prog, ref, res):
    # -> None when the run is acceptable, else a short reason.
    status, out, err = res
    if status == 'timeout':
        return 'timeout'
    if status < 0:
        return 'signal %d' % -status
    if 64 <= status <= 82:
        return 'safe mode %d' % status
    if err and err != ref[2]:
        return 'stderr'
    if status not in (0, 1, ref[0]):
        return 'exit %d' % status
    try:
        text = out.decode('utf-8')
    except UnicodeDecodeError:
        return 'corrupt: not utf-8'
    ref_text = ref[1].decode('utf-8', 'replace')
    for ch in text:
        if (ch < ' ' and ch not in '\n\t') or ch == '\x7f':
            if ch not in ref_text:
                return 'corrupt: control char %r' % ch
    for line in text.splitlines():
        m = FILE_LINE.match(line)
        if m and not m.group(1).startswith('<'):
            path = os.path.join(prog.cwd, m.group(1))
            n = line_count(path)
            if n is None:
                return 'corrupt: traceback names %s' % m.group(1)
            if int(m.group(2)) < 1 or int(m.group(2)) > n:
                return 'corrupt: traceback line %s of %s' % (m.group(2), m.group(1))
    if status == 1 and (status, out) != ref[:2]:
        lines = text.rstrip('\n').splitlines()
        if not lines or not EXC_LINE.match(lines[-1]):
            return 'corrupt: exit 1 without an exception line'
    return None


def normal(ref, res):
    return res[0] == ref[0] and res[1] == ref[1]


def limits_below(top, args):
    if args.step and top <= args.step_below:
        return list(range(top - args.step, -1, -args.step))
    out = []
    fine, fine_span, mid, mid_span = (128, 2048, 512, 8192) if args.quick else (64, 4096, 256, 16384)
    if args.fine_span:
        fine, fine_span = 16, args.fine_span
        mid_span = max(mid_span, fine_span + 4096)
    x = top - fine
    while x > 0 and top - x <= fine_span:
        out.append(x)
        x -= fine
    x = (x // mid) * mid
    while x > 0 and top - x <= mid_span:
        out.append(x)
        x -= mid
    while x > 64:
        out.append(x)
        x = x * 7 // 8 // 16 * 16
    out.append(0)
    return out


def save(args, prog, limit, res, reason):
    d = os.path.join(args.out, '%s-h%d-l%d' % (prog.name, args.heap, limit))
    os.makedirs(d, exist_ok=True)
    shutil.copy(prog.path, os.path.join(d, os.path.basename(prog.path)))
    status, out, err = res
    with open(os.path.join(d, 'case.txt'), 'w') as f:
        f.write('reason: %s\nstatus: %s\ncwd: %s\n' % (reason, status, prog.cwd))
        f.write('cmd: %s --heap %d --heap-limit %d %s\n' % (args.pyrun, args.heap, limit, prog.path))
    with open(os.path.join(d, 'stdout'), 'wb') as f:
        f.write(out)
    with open(os.path.join(d, 'stderr'), 'wb') as f:
        f.write(err)


def one_prog(args, pool, prog):
    # -> (prog, top, runs, failures as [(limit, reason, last stdout line)])
    t0 = time.monotonic()
    ref = run(args.pyrun, prog, args.heap, None, args.timeout)
    took = time.monotonic() - t0
    timeout = min(args.timeout, max(5.0, took * 20))
    fails = []
    ends = ENDS.setdefault(prog.name, {})

    def check(limit):
        res = run(args.pyrun, prog, args.heap, limit, timeout)
        if res[0] == 'timeout' and timeout < args.timeout:
            # A loaded machine can stretch one run far past the reference; only a run that
            # also outlasts the full time-out counts as a hang.
            res = run(args.pyrun, prog, args.heap, limit, args.timeout)
        reason = judge(prog, ref, res)
        if reason:
            save(args, prog, limit, res, reason)
            tail = res[1].decode('utf-8', 'replace').rstrip('\n').splitlines()[-1:] or ['']
            fails.append((limit, reason, tail[0][:100]))
        return res

    if not isinstance(ref[0], int) or ref[0] < 0 or 64 <= ref[0] <= 82:
        fails.append((-1, 'unlimited run: %s' % (ref[0],), ''))
        return prog, None, 1, fails
    runs = 2
    if not normal(ref, check(MAX_LIMIT)):
        return prog, None, runs, fails
    lo, hi = 0, MAX_LIMIT  # hi runs normally; find the smallest such limit, 16 bytes apart
    runs += 1
    if normal(ref, check(0)):
        hi = 0
    while hi - lo > 16:
        mid = (lo + hi) // 2 // 16 * 16
        runs += 1
        if normal(ref, check(mid)):
            hi = mid
        else:
            lo = mid
    limits = limits_below(hi, args)
    for res in pool.map(check, limits):
        runs += 1
        if res[0] == 1:
            last = res[1].decode('utf-8', 'replace').rstrip('\n').splitlines()[-1:] or ['']
            name = last[0].split(':')[0]
            ends[name] = ends.get(name, 0) + 1
        else:
            ends[str(res[0])] = ends.get(str(res[0]), 0) + 1
    fails.sort()
    return prog, hi, runs, fails


def gather(args):
    work = os.path.join(args.out, 'progs')
    os.makedirs(work, exist_ok=True)
    progs = []
    pydir = os.path.join(TESTS, 'py')
    for f in sorted(os.listdir(pydir)):
        if f.endswith('.py') and os.path.exists(os.path.join(pydir, f[:-3] + '.exp')):
            progs.append(Prog('py-' + f[:-3], os.path.join(pydir, f), pydir))
    seeds = os.path.join(TESTS, 'korfuzz', 'seeds')
    for f in sorted(os.listdir(seeds)):
        if f.endswith('.py'):
            progs.append(Prog('kor-' + f[:-3], os.path.join(seeds, f), seeds))
    own = os.path.join(HERE, 'progs')
    for f in sorted(os.listdir(own)):
        if f.endswith('.py'):
            progs.append(Prog('mem-' + f[:-3], os.path.join(own, f), own))
    gen = os.path.join(TESTS, 'progfuzz', 'gen.py')
    for seed in range(1, args.progfuzz + 1):
        path = os.path.join(work, 'prog_%d.py' % seed)
        with open(path, 'w') as f:
            f.write(subprocess.run([sys.executable, gen, str(seed)], check=True,
                                   capture_output=True, text=True).stdout)
        progs.append(Prog('prog-%d' % seed, path, work))
    with open(os.path.join(TESTS, 'apifuzz', 'fuzz.py')) as f:
        src = f.read()
    for seed in range(1, args.apifuzz + 1):
        text = re.sub(r'^SEED = \d+', 'SEED = %d' % seed, src, count=1, flags=re.M)
        text = re.sub(r'^NCALLS = \d+', 'NCALLS = %d' % args.calls, text, count=1, flags=re.M)
        path = os.path.join(work, 'api_%d.py' % seed)
        with open(path, 'w') as f:
            f.write(text)
        progs.append(Prog('api-%d' % seed, path, work))
    if args.only:
        progs = [p for p in progs if p.name in args.only]
    if args.skip:
        progs = [p for p in progs if p.name not in args.skip]
    return progs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pyrun')
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 4)
    ap.add_argument('--heap', type=int, default=2048)
    ap.add_argument('--progfuzz', type=int, default=50)
    ap.add_argument('--apifuzz', type=int, default=4)
    ap.add_argument('--calls', type=int, default=300)
    ap.add_argument('--quick', action='store_true')
    ap.add_argument('--only', action='append')
    ap.add_argument('--skip', action='append')
    ap.add_argument('--step', type=int, default=0,
                    help='run every STEP bytes below the smallest limit instead (if that is <= --step-below)')
    ap.add_argument('--step-below', type=int, default=32768)
    ap.add_argument('--fine-span', type=int, default=0,
                    help='run every 16 bytes for this many bytes below the smallest limit')
    ap.add_argument('--timeout', type=float, default=20.0)
    ap.add_argument('--out', default='/tmp/memfuzz-fail')
    args = ap.parse_args()
    args.pyrun = os.path.abspath(args.pyrun)
    t0 = time.monotonic()
    progs = gather(args)
    total_runs = 0
    failed = 0
    kinds = {}
    # Programs go through one pool and their limited runs through another, so that one program
    # with many limits still uses every job.
    with ThreadPoolExecutor(args.jobs) as ex, ThreadPoolExecutor(args.jobs) as pool:
        for prog, top, runs, fails in ex.map(lambda p: one_prog(args, pool, p), progs):
            total_runs += runs
            print('%-22s smallest limit %-7s runs %4d failures %d' % (prog.name, top, runs, len(fails)),
                  flush=True)
            for limit, reason, tail in fails:
                print('    limit %-7d %-40s %s' % (limit, reason, tail))
                kinds.setdefault(reason, []).append('%s@%d' % (prog.name, limit))
            failed += len(fails)
    print('\n%d programs, %d runs, %d failing runs, %.1f s (--heap %d)' %
          (len(progs), total_runs, failed, time.monotonic() - t0, args.heap))
    for reason, cases in sorted(kinds.items()):
        print('  %-40s %4d  e.g. %s' % (reason, len(cases), ' '.join(cases[:4])))
    totals = {}
    for name, ends in ENDS.items():
        for k, v in ends.items():
            totals[k] = totals.get(k, 0) + v
    print('ends of the limited runs: ' + ', '.join('%s %d' % kv for kv in sorted(totals.items())))
    for name, ends in sorted(ENDS.items()):
        odd = {k: v for k, v in ends.items() if k not in ('0', 'MemoryError')}
        if odd:
            print('  %-22s %s' % (name, odd))
    if failed:
        print('cases kept in %s' % args.out)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
