# Mutation fuzzing of the .kor loader and of the bytecode it lets through.
#
#   run.py KORWRITE PYRUN [--cases N] [--first K] [--seed S] [--jobs J] [--timeout SEC]
#          [--heap BYTES] [--wrap CMD]
#
# Every seeds/*.py is written to a .kor file with korwrite; the unmutated file must run under pyrun
# with the output of the source. Then N mutated files are made from them, cases K to K+N-1 (fixed
# seed, each case drawn from its own generator so that a case number alone reproduces it, and runs
# over other ranges add up to one long run) and each runs under pyrun
# as the main program. A case fails when pyrun dies by a signal, exits abnormally without
# printing anything, reports a memory error under --wrap, or, when it times out, also times out
# with pyrun --load-only (loading always ends). An exit with a Python traceback is a refused file
# or an exception of the mutated program and is fine; a timeout while running counts apart, since
# mutated code may loop forever. Every crashers/*.kor (hand-made by mkcrashers.py) runs first and
# must not crash either (in the run that starts at case 0).
# Failing files are kept in /tmp/korfuzz-fail/; the exit status is 1 when any case failed.
#
# By hand, with reads past buffers that do not crash made visible and undefined behaviour (signed
# overflow, bad shifts, misaligned or null accesses) stopping the run (not part of ctest). The
# collector scans the machine stack conservatively, which ASan reports as overflows of the frames
# around the scan in py/gc.cpp, so the build leaves the stack uninstrumented (--param asan-stack=0)
# and ASan watches the host heap and globals only:
#   F='-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer --param asan-stack=0'
#   cmake -S . -B /tmp/build-fuzz-asan -G Ninja -DCMAKE_CXX_FLAGS="$F" -DCMAKE_C_FLAGS="$F" \
#       -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined && ninja -C /tmp/build-fuzz-asan pyrun korwrite
#   ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 python3 tests/korfuzz/run.py \
#       /tmp/build-fuzz-asan/korwrite /tmp/build-fuzz-asan/pyrun --cases 20000 --timeout 10
# The other fuzzers take the same pyrun (tests/apifuzz, tests/progfuzz, tests/memfuzz), and
# pyrun_gcstress and korwrite_gcstress of that build add the stress heap (see README).
# Or the normal build under valgrind (needs libc6-dbg:i386 for the 32-bit process); the
# conservative scan reads uninitialised stack words, so only address errors are reported:
#   python3 tests/korfuzz/run.py /tmp/build-fuzz/korwrite /tmp/build-fuzz/pyrun --cases 1500 \
#       --timeout 20 --wrap 'valgrind -q --error-exitcode=99 --undef-value-errors=no'
# Neither sees inside the interpreter's own heap and Python stack (both carved from static
# areas), so a read past an object on the collected heap still goes unnoticed; the stress heap
# (pyrun_gcstress) is what loses an object the collector cannot see.
import argparse
import concurrent.futures
import copy
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FAIL_DIR = '/tmp/korfuzz-fail'
MEMORY_ERROR = re.compile(rb'AddressSanitizer|runtime error:|ERROR SUMMARY: [1-9]|Invalid (read|write|free)|Jump to the invalid')

# Operand shapes of the opcodes (py/bc0.h): q name index, u unsigned, s signed, o constant index,
# r child index, rb child index and a count byte, js/ju signed/unsigned jump, jsb jump and a byte.
SHAPE = {}
for _op in range(0x10, 0x1d):
    SHAPE[_op] = 'q'
SHAPE.update({0x20: 'rb', 0x21: 'rb', 0x22: 's', 0x23: 'o', 0x32: 'r', 0x33: 'r'})
for _op in list(range(0x24, 0x32)) + list(range(0x34, 0x38)):
    SHAPE[_op] = 'u'
SHAPE.update({0x40: 'jsb', 0x42: 'js', 0x43: 'js', 0x44: 'js'})
for _op in range(0x45, 0x4c):
    SHAPE[_op] = 'ju'
for _op in list(range(0x50, 0x60)) + list(range(0x62, 0x6a)) + list(range(0x70, 0xd4)) + list(range(0xd7, 0xfa)):
    SHAPE[_op] = ''
OPCODES = sorted(SHAPE)
JUMPS = [op for op in OPCODES if SHAPE[op].startswith('j')]
# Opcodes whose handling goes through blocks, iterators, cells or special stack entries.
STRUCTURED = [0x20, 0x21, 0x25, 0x27, 0x29, 0x2e, 0x2f, 0x31, 0x33, 0x35, 0x37, 0x40, 0x47, 0x48, 0x49,
              0x4a, 0x4b, 0x53, 0x5c, 0x5d, 0x5e, 0x5f, 0x64, 0x67, 0x68, 0x15]


def read_uint(buf, i):
    v = 0
    while True:
        b = buf[i]
        i += 1
        v = (v << 7) | (b & 0x7f)
        if not b & 0x80:
            return v, i


def enc_uint(v):
    out = [v & 0x7f]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7f))
        v >>= 7
    return bytes(reversed(out))


def enc_sint(v):
    out = [v & 0x7f]
    v >>= 7
    while v not in (0, -1) or (out[-1] & 0x40) != (0x40 if v < 0 else 0):
        out.append(0x80 | (v & 0x7f))
        v >>= 7
    return bytes(reversed(out))


def dec_sig(d):
    """The prelude signature at the start of function data: its fields and its length."""
    z = d[0]
    i = 1
    f = {'S': (z >> 3) & 0x0f, 'E': (z >> 2) & 1, 'A': z & 3, 'F': 0, 'K': 0, 'D': 0}
    k = 0
    while z & 0x80:
        z = d[i]
        i += 1
        f['S'] |= (z & 0x30) << (2 * k)
        f['E'] |= (z & 2) << k
        f['F'] |= ((z >> 6) & 1) << k
        f['A'] |= (z & 4) << k
        f['K'] |= ((z >> 3) & 1) << k
        f['D'] |= (z & 1) << k
        k += 1
    return f, i


def enc_sig(f):
    s, e, a = f['S'], f['E'], f['A']
    out = [(s & 0x0f) << 3 | (e & 1) << 2 | (a & 3)]
    s, e, a, fl, k, d = s >> 4, e >> 1, a >> 2, f['F'], f['K'], f['D']
    while s or e or a or fl or k or d:
        out[-1] |= 0x80
        out.append((s & 3) << 4 | (e & 1) << 1 | (fl & 1) << 6 | (a & 1) << 2 | (k & 1) << 3 | (d & 1))
        s, e, a, fl, k, d = s >> 2, e >> 1, a >> 1, fl >> 1, k >> 1, d >> 1
    return bytes(out)


def skip_obj(buf, i):
    kind = buf[i]
    i += 1
    if 1 <= kind <= 4:
        return i
    n, i = read_uint(buf, i)
    if kind == 10:
        for _ in range(n):
            i = skip_obj(buf, i)
        return i
    return i + n + (1 if kind in (5, 6) else 0)


class Fun:
    """One raw-code entry: its function data and its children."""

    def __init__(self, data, children, has_children):
        self.data = bytearray(data)
        self.children = children
        self.has_children = has_children

    def bc_start(self):
        d = self.data
        i = 0
        while d[i] & 0x80:
            i += 1
        i += 1
        n_info = n_cell = k = 0
        while True:
            z = d[i]
            i += 1
            n_cell |= (z & 1) << k
            n_info |= ((z >> 1) & 0x3f) << (6 * k)
            k += 1
            if not z & 0x80:
                break
        return i, i + n_info + n_cell

    def ops(self):
        """Offsets of the opcodes of the bytecode, as far as they decode."""
        try:
            _, i = self.bc_start()
        except IndexError:
            return []
        out = []
        d = self.data
        while i < len(d):
            out.append(i)
            i = op_end(d, i)
        return out

    def walk(self):
        yield self
        for c in self.children:
            yield from c.walk()

    def encode(self):
        out = enc_uint((len(self.data) << 3) | (4 if self.has_children else 0)) + bytes(self.data)
        if self.has_children:
            out += enc_uint(len(self.children)) + b''.join(c.encode() for c in self.children)
        return out


def op_end(d, i):
    shape = SHAPE.get(d[i], '')
    i += 1

    def uint_end(j):
        while j < len(d) and d[j] & 0x80:
            j += 1
        return j + 1
    if shape in ('q', 'u', 's', 'o', 'r'):
        return uint_end(i)
    if shape == 'rb':
        return uint_end(i) + 1
    if shape.startswith('j'):
        i += 2 if i < len(d) and d[i] & 0x80 else 1
        return i + 1 if shape == 'jsb' else i
    return i


class Kor:
    def __init__(self, buf):
        i = 4
        n_qstr, i = read_uint(buf, i)
        n_obj, i = read_uint(buf, i)
        for _ in range(n_qstr):
            v, i = read_uint(buf, i)
            if not v & 1:
                i += (v >> 1) + 1
        for _ in range(n_obj):
            i = skip_obj(buf, i)
        self.head = bytes(buf[:i])
        self.n_qstr, self.n_obj = n_qstr, n_obj
        self.root, i = self.parse_fun(buf, i)

    def parse_fun(self, buf, i):
        kind_len, i = read_uint(buf, i)
        n = kind_len >> 3
        data = buf[i:i + n]
        i += n
        children = []
        if kind_len & 4:
            nc, i = read_uint(buf, i)
            for _ in range(nc):
                c, i = self.parse_fun(buf, i)
                children.append(c)
        return Fun(data, children, bool(kind_len & 4)), i

    def encode(self):
        return self.head + self.root.encode()

    def funs(self):
        return list(self.root.walk())


def random_operand(rng, shape, kor, fun):
    n_children = max(1, len(fun.children))
    if shape == 'q':
        return enc_uint(rng.randrange(kor.n_qstr))
    if shape == 'o':
        return enc_uint(rng.randrange(max(1, kor.n_obj)))
    if shape == 'r':
        return enc_uint(rng.randrange(n_children))
    if shape == 'rb':
        return enc_uint(rng.randrange(n_children)) + bytes([rng.choice([0, 1, 2, 3, rng.randrange(256)])])
    if shape == 's':
        return enc_sint(rng.randint(-300, 300))
    if shape == 'u':
        return enc_uint(rng.choice([0, 1, 2, 3, 4, 5, rng.randrange(16), rng.randrange(0x300)]))
    if shape.startswith('j'):
        off = rng.choice([rng.randrange(0x40, 0x50), rng.randrange(0x30, 0x40), rng.randrange(128)])
        out = bytes([off])
        return out + bytes([rng.choice([0, 1, 2, 0x80, 0x81, rng.randrange(256)])]) if shape == 'jsb' else out
    return b''


def random_insn(rng, kor, fun):
    op = rng.choice(STRUCTURED if rng.random() < 0.5 else OPCODES)
    return bytes([op]) + random_operand(rng, SHAPE[op], kor, fun)


def mutate_bytecode(rng, kor, seeds):
    """One change to the function data of a random function; a description of it."""
    funs = kor.funs()
    fun = rng.choice(funs)
    ops = fun.ops()
    d = fun.data
    if not ops:
        return 'none'
    at = rng.choice(ops)
    end = min(op_end(d, at), len(d))
    kind = rng.randrange(13)
    if kind == 0:  # another opcode of the same shape, same length
        same = [op for op in OPCODES if SHAPE[op] == SHAPE.get(d[at], '')]
        d[at] = rng.choice(same)
        return 'op@%d' % at
    if kind == 1:  # any opcode with a fitting operand
        d[at:end] = random_insn(rng, kor, fun)
        return 'insn@%d' % at
    if kind == 2:  # a jump's offset
        jumps = [o for o in ops if d[o] in JUMPS]
        if not jumps:
            return 'none'
        at = rng.choice(jumps)
        j = at + 1
        if j < len(d):
            if rng.random() < 0.5:
                d[j] = (d[j] + rng.choice([-3, -2, -1, 1, 2, 3])) & 0xff
            else:
                d[j] = rng.randrange(256)
        return 'jump@%d' % at
    if kind == 3:  # an operand byte
        if end - at > 1:
            j = rng.randrange(at + 1, end)
            d[j] = rng.choice([0, 1, 2, 3, d[j] ^ (1 << rng.randrange(8)), rng.randrange(256)])
        return 'operand@%d' % at
    if kind == 4:  # an opcode inserted
        d[at:at] = random_insn(rng, kor, fun)
        return 'insert@%d' % at
    if kind == 5:  # an opcode removed
        del d[at:end]
        return 'remove@%d' % at
    if kind == 6:  # an opcode repeated or moved
        insn = bytes(d[at:end])
        dest = rng.choice(ops)
        d[dest:dest] = insn
        return 'dup@%d->%d' % (at, dest)
    if kind == 7:  # the prelude's signature and sizes
        first, _ = fun.bc_start()
        j = rng.randrange(first)
        d[j] = rng.choice([d[j] ^ (1 << rng.randrange(8)), rng.randrange(256)])
        return 'prelude@%d' % j
    if kind == 9:  # a jump sent to another opcode, in the two-byte form
        jumps = [o for o in ops if d[o] in JUMPS]
        if not jumps:
            return 'none'
        at = rng.choice(jumps)
        end = min(op_end(d, at), len(d))
        dest = rng.choice(ops)
        signed = d[at] in (0x40, 0x42, 0x43, 0x44)
        count = d[end - 1:end] if d[at] == 0x40 else b''
        after = at + 3
        rel = dest - after if dest <= at else dest - after + 3 - (end - at) + len(count)
        if signed:
            rel += 0x4000
        if not 0 <= rel < 0x8000:
            return 'none'
        d[at:end] = bytes([d[at], 0x80 | (rel & 0x7f), rel >> 7]) + count
        return 'retarget@%d->%d' % (at, dest)
    if kind == 10:  # two neighbouring opcodes swapped
        i = ops.index(at)
        if i + 1 >= len(ops):
            return 'none'
        nxt = ops[i + 1]
        nend = min(op_end(d, nxt), len(d))
        d[at:nend] = d[nxt:nend] + d[at:nxt]
        return 'swap@%d' % at
    if kind == 11:  # one field of the signature: state size, blocks, flags, argument counts
        f, n = dec_sig(d)
        field = rng.choice('SSEEFFFAKD')
        if field == 'F':
            f['F'] ^= 1 << rng.randrange(8)
        else:
            f[field] = max(0, f[field] + rng.choice([-2, -1, 1, 1, 2]))
        d[0:n] = enc_sig(f)
        return 'sig-%s' % field
    if kind == 12:  # a child function swapped for one of another seed, or dropped
        if not fun.children:
            return 'none'
        j = rng.randrange(len(fun.children))
        if rng.random() < 0.8:
            fun.children[j] = copy.deepcopy(rng.choice(rng.choice(seeds).funs()))
        else:
            del fun.children[j]
        return 'child@%d' % j
    # the bytecode of a function of another seed, or a stretch of it
    other = rng.choice(rng.choice(seeds).funs())
    oops = other.ops()
    if not oops:
        return 'none'
    a = rng.choice(oops)
    b = rng.choice([o for o in oops if o >= a] + [len(other.data)])
    d[at:end] = other.data[a:b]
    return 'splice@%d' % at


def mutate(rng, kor_bytes, seeds):
    names = []
    buf = bytearray(kor_bytes)
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        kind = rng.randrange(10)
        if kind < 6:
            # A file cut or grown by an earlier step may no longer parse; then a byte changes.
            try:
                kor = Kor(buf)
                names.append(mutate_bytecode(rng, kor, seeds))
                buf = bytearray(kor.encode())
                continue
            except (IndexError, ValueError):
                kind = 6
        i = rng.randrange(len(buf))
        if kind == 6:
            buf[i] = rng.randrange(256)
            names.append('set@%d' % i)
        elif kind == 7:
            buf[i] ^= 1 << rng.randrange(8)
            names.append('flip@%d' % i)
        elif kind == 8:
            if rng.random() < 0.5:
                buf.insert(i, rng.randrange(256))
                names.append('ins@%d' % i)
            else:
                del buf[i]
                names.append('del@%d' % i)
        else:
            other = rng.choice(seeds).encode()
            j = rng.randrange(len(other))
            buf = buf[:i] + other[j:j + rng.randrange(1, 64)] + buf[i + rng.randrange(0, 64):]
            names.append('xsplice@%d' % i)
    return bytes(buf), names


def run_pyrun(args, work, extra=()):
    cmd = shlex.split(args.wrap) + [args.pyrun, '--heap', str(args.heap)] + list(extra) + ['fzmod.kor']
    proc = subprocess.Popen(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=args.timeout)
        return proc.returncode, out, err
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        return None, b'', b''


def run_kor(args, data, work):
    """Runs data as the main program under pyrun; (verdict, detail, stdout)."""
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, 'fzmod.kor'), 'wb') as f:
        f.write(data)
    rc, out, err = run_pyrun(args, work)
    if rc is None:
        # Mutated code may loop for ever, but loading always ends.
        if run_pyrun(args, work, ['--load-only'])[0] is None:
            return 'fail', 'hangs while loading', out
        return 'timeout', 'runs on', out
    if rc < 0:
        try:
            sig = signal.Signals(-rc).name
        except ValueError:
            sig = 'signal %d' % -rc
        return 'fail', sig, out
    if MEMORY_ERROR.search(err):
        line = next((l for l in err.decode(errors='replace').splitlines() if 'ERROR' in l or 'Invalid' in l), '')
        return 'fail', 'memory error: ' + line.strip()[:120], out
    if rc != 0 and not out.strip():
        return 'fail', 'exit %d with no output' % rc, out
    if rc == 1 and b'incompatible .kor file' in out:
        return 'refused', 'refused', out
    return 'ok', 'exit %d' % rc, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('korwrite')
    ap.add_argument('pyrun')
    ap.add_argument('--cases', type=int, default=2000)
    ap.add_argument('--first', type=int, default=0)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 4)
    ap.add_argument('--timeout', type=float, default=2.0)
    ap.add_argument('--heap', type=int, default=32768)
    ap.add_argument('--wrap', default='', help='command put before pyrun, such as valgrind')
    args = ap.parse_args()
    args.korwrite, args.pyrun = os.path.abspath(args.korwrite), os.path.abspath(args.pyrun)

    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        seeds, seed_bytes = [], []
        for fn in sorted(os.listdir(os.path.join(HERE, 'seeds'))):
            if not fn.endswith('.py'):
                continue
            src = os.path.join(HERE, 'seeds', fn)
            kor_path = os.path.join(tmp, fn[:-3] + '.kor')
            subprocess.run([args.korwrite, src, kor_path, fn], check=True, timeout=60)
            want = subprocess.run([args.pyrun, '--heap', str(args.heap), src], capture_output=True, timeout=60)
            with open(kor_path, 'rb') as f:
                data = f.read()
            verdict, detail, got = run_kor(args, data, os.path.join(tmp, 'seed'))
            if want.returncode != 0 or verdict != 'ok' or got != want.stdout:
                # Reported and left out of the mutations; the others still run.
                sys.stdout.write('FAIL seed %s: the unmutated .kor does not run as the source (%s)\n--- source\n%s'
                                 '--- kor\n%s' % (fn, detail, want.stdout.decode(errors='replace'),
                                                  got.decode(errors='replace')))
                failures.append(fn)
                continue
            seeds.append(Kor(data))
            seed_bytes.append((fn[:-3], data))

        jobs = []
        crash_dir = os.path.join(HERE, 'crashers')
        for fn in sorted(os.listdir(crash_dir)) if os.path.isdir(crash_dir) and args.first == 0 else []:
            if fn.endswith('.kor'):
                with open(os.path.join(crash_dir, fn), 'rb') as f:
                    jobs.append(('crasher ' + fn, fn, f.read()))
        for case in range(args.first, args.first + args.cases):
            rng = random.Random('%d:%d' % (args.seed, case))
            name, data = rng.choice(seed_bytes)
            mutated, how = mutate(rng, data, seeds)
            jobs.append(('case %d (%s: %s)' % (case, name, ' '.join(how)), '%s-%d-%d.kor' % (name, args.seed, case),
                         mutated))

        def one(k):
            label, fname, data = jobs[k]
            verdict, detail, _ = run_kor(args, data, os.path.join(tmp, 'w%d' % k))
            shutil.rmtree(os.path.join(tmp, 'w%d' % k), ignore_errors=True)
            return verdict, detail

        counts = {'ok': 0, 'refused': 0, 'timeout': 0, 'fail': 0}
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for k, (verdict, detail) in enumerate(pool.map(one, range(len(jobs)))):
                counts[verdict] += 1
                if verdict == 'fail':
                    label, fname, data = jobs[k]
                    os.makedirs(FAIL_DIR, exist_ok=True)
                    with open(os.path.join(FAIL_DIR, fname), 'wb') as f:
                        f.write(data)
                    failures.append(fname)
                    print('FAIL %s: %s -> %s' % (label, detail, os.path.join(FAIL_DIR, fname)))
    print('%d files: %d ran, %d refused by the loader, %d timed out while running, %d failed' % (
        len(jobs), counts['ok'], counts['refused'], counts['timeout'], counts['fail']))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
