# Runs fuzz.py on the core runner for many seeds in parallel.
#
#   run.py PYRUN [--seeds A-B] [--jobs J] [--timeout S] [--calls N] [--heap BYTES] [--out DIR]
#          [--buffer-pct P] [--sweep] [--avoid TYPE.METHOD]... [--avoid-val EXPR]...
#
# Each seed gets its own copy of fuzz.py with SEED and NCALLS set. A run that dies by a signal,
# aborts, or outlives the timeout is a finding: its log tail and a repro program (the helper block
# of fuzz.py followed by the fewest logged calls that still fail) are kept in DIR
# (/tmp/apifuzz-fail by default). A Python traceback (exit 1) is not a finding. The output goes
# through a pty so that the runner's stdout is line buffered and the last line names the call.
#
# P percent of the calls (20 by default) carry an argument of the buffer kind: its conversions
# resize, clear or release the call's buffers. A run that ends with status 3 wrote through a stale
# address (a canary laid over freed storage changed), with status 4 read freed storage (a result
# holds the stress heap's poison or a canary's bytes); both are findings too. --sweep runs, instead
# of seeds, every mode and argument slot of the buffer kind over each template call of fuzz.py's
# TPL table, one run per template.
#
# ctest runs seeds 1-160 and the sweep under pyrun, and the sweep over the stress heap. By hand,
# longer, with the buffer kind only and over the stress heap (minutes; the second about half an
# hour on 5 cores):
#   python3 tests/apifuzz/run.py build/pyrun --seeds 1-400 --buffer-pct 100
#   KORIN_GC_STRESS_EVERY=4 python3 tests/apifuzz/run.py build/pyrun_gcstress --seeds 1-160 --buffer-pct 100 --timeout 120
#   KORIN_GC_STRESS_EVERY=1 python3 tests/apifuzz/run.py build/pyrun_gcstress --sweep --timeout 300
# and under the sanitizers, with the pyrun of the ASan build that tests/korfuzz/run.py describes.
import argparse
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))


def read_fuzz():
    with open(os.path.join(HERE, 'fuzz.py')) as f:
        src = f.read()
    a = src.index('# ---- helpers')
    b = src.index('# ---- end helpers ----')
    return src, src[a:b]


def run_prog(pyrun, path, heap, timeout, cwd):
    # -> (status, output): status is None on a clean end, else 'signal N', 'exit N' or 'timeout'.
    master, slave = pty.openpty()
    p = subprocess.Popen([pyrun, '--heap', str(heap), path], stdin=subprocess.DEVNULL,
                         stdout=slave, stderr=slave, cwd=cwd, start_new_session=True)
    os.close(slave)
    out = bytearray()
    end = time.monotonic() + timeout
    timed_out = False
    while True:
        left = end - time.monotonic()
        if left <= 0:
            timed_out = True
            break
        r, _, _ = select.select([master], [], [], min(left, 1.0))
        if r:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b''
            if not chunk:
                break
            out += chunk
            if len(out) > 4 << 20:
                del out[:len(out) - (2 << 20)]
        elif p.poll() is not None:
            break
    if timed_out:
        os.killpg(p.pid, signal.SIGKILL)
    rc = p.wait()
    os.close(master)
    text = out.decode('utf-8', 'replace').replace('\r\n', '\n')
    if timed_out:
        return 'timeout', text
    if rc < 0:
        return 'signal %d' % -rc, text
    if rc not in (0, 1):
        return 'exit %d' % rc, text
    return None, text


def count_templates(src):
    # fuzz.py's TPL table is plain literals: read it here.
    a = src.index('\nBA = ')
    b = src.index('\n]\n', src.index('\nTPL = [', a)) + 3
    names = {}
    exec(src[a:b], names)
    return len(names['TPL'])


def calls_of(text):
    return [m.group(1) for m in re.finditer(r'^#\d+ (.*)$', text, re.M)]


def repro_text(helpers, lines):
    body = ''.join('try:\n    exec(%r, dict(globals()))\nexcept BaseException:\n    pass\nchk()\n' % l
                   for l in lines)
    return helpers + '\n' + body + "print('ok')\n"


def minimise(pyrun, helpers, calls, heap, timeout, work, status):
    # Fewest trailing calls that still fail the same way, then drop calls one by one.
    path = os.path.join(work, 'cand.py')

    def fails(lines):
        with open(path, 'w') as f:
            f.write(repro_text(helpers, lines))
        st, _ = run_prog(pyrun, path, heap, timeout, work)
        return st is not None and (st == 'timeout') == (status == 'timeout')

    last = calls[-1:]
    if fails(last):
        return last
    for k in (4, 16, 64, 256, len(calls)):
        tail = calls[-k:]
        if fails(tail):
            break
    else:
        return None
    i = 0
    while i < len(tail) - 1 and len(tail) <= 64:
        cand = tail[:i] + tail[i + 1:]
        if fails(cand):
            tail = cand
        else:
            i += 1
    return tail


def one_seed(args, src, helpers, seed):
    work = os.path.join(args.out, 'work-%d' % seed)
    os.makedirs(work, exist_ok=True)
    prog = re.sub(r'^SEED = \d+', 'SEED = %d' % seed, src, count=1, flags=re.M)
    if args.sweep:
        prog = re.sub(r'^SWEEP = -1', 'SWEEP = %d' % seed, prog, count=1, flags=re.M)
    prog = re.sub(r'^AVOID = \[\]', 'AVOID = %r' % args.avoid, prog, count=1, flags=re.M)
    prog = re.sub(r'^AVOID_VALS = \[\]', 'AVOID_VALS = %r' % args.avoid_vals, prog, count=1, flags=re.M)
    prog = re.sub(r'^NCALLS = \d+', 'NCALLS = %d' % args.calls, prog, count=1, flags=re.M)
    prog = re.sub(r'^BUFFER_PCT = \d+', 'BUFFER_PCT = %d' % args.buffer_pct, prog, count=1, flags=re.M)
    path = os.path.join(work, 'fuzz_%d.py' % seed)
    with open(path, 'w') as f:
        f.write(prog)
    status, text = run_prog(args.pyrun, path, args.heap, args.timeout, work)
    ncalls = len(calls_of(text))
    if status is None:
        shutil.rmtree(work, ignore_errors=True)
        return seed, None, ncalls
    calls = calls_of(text)
    tail = '\n'.join(text.splitlines()[-40:])
    with open(os.path.join(args.out, 'seed-%d.log' % seed), 'w') as f:
        f.write('status: %s\n%s\n' % (status, tail))
    small = minimise(args.pyrun, helpers, calls, args.heap, args.timeout, work, status) if calls else None
    if small:
        with open(os.path.join(args.out, 'seed-%d-repro.py' % seed), 'w') as f:
            f.write(repro_text(helpers, small))
    return seed, (status, calls[-1] if calls else '', small), ncalls


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pyrun')
    ap.add_argument('--seeds', default='1-64')
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 4)
    ap.add_argument('--timeout', type=float, default=60)
    ap.add_argument('--calls', type=int, default=3000)
    ap.add_argument('--heap', type=int, default=500000)
    ap.add_argument('--buffer-pct', type=int, default=20,
                    help='percentage of calls with an argument of the buffer kind (100: only those)')
    ap.add_argument('--out', default='/tmp/apifuzz-fail')
    ap.add_argument('--avoid', action='append', default=[],
                    help='leave out a target, e.g. list.index (repeatable)')
    ap.add_argument('--avoid-val', dest='avoid_vals', action='append', default=[],
                    help='leave out a value expression of the pool, e.g. SL() (repeatable)')
    ap.add_argument('--sweep', action='store_true',
                    help='instead of seeds, every mode and slot of the buffer kind over every template')
    args = ap.parse_args()
    args.pyrun = os.path.abspath(args.pyrun)
    a, _, b = args.seeds.partition('-')
    seeds = range(int(a), int(b or a) + 1)
    if args.sweep:
        with open(os.path.join(HERE, 'fuzz.py')) as f:
            seeds = range(count_templates(f.read()))
    os.makedirs(args.out, exist_ok=True)
    src, helpers = read_fuzz()
    total = 0
    bad = 0
    with ThreadPoolExecutor(args.jobs) as pool:
        for seed, finding, n in pool.map(lambda s: one_seed(args, src, helpers, s), seeds):
            total += n
            if finding:
                bad += 1
                status, last, small = finding
                print('seed %d: %s at: %s' % (seed, status, last))
                if small:
                    print('  repro (%d calls): %s' % (len(small), small[-1]))
                sys.stdout.flush()
    print('%d seeds, %d calls, %d findings (in %s)' % (len(seeds), total, bad, args.out))
    if total == 0:
        print('no run made a single call: the fuzz program itself fails in pyrun')
        return 1
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
