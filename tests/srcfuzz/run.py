#!/usr/bin/env python3
"""Source-level fuzzer for the lexer, parser and compiler.

Usage: run.py PYRUN KORWRITE [--cases N] [--seed S] [--jobs J] [--first K] [--out DIR] [--keep]

Takes the valid programs (tests/py, tests/korfuzz/seeds, a few from tests/progfuzz/gen.py),
mutates them at the line and token level and runs every mutant under PYRUN, then compiles it
with KORWRITE and, when that works, runs the .kor under PYRUN. Case K is always built from
Random((S, K)), so `--first K --cases 1` reproduces one case.

Failures (each mutant kept under DIR, default /tmp/srcfuzz-fail/, with a .txt saying why):
  signal     a process died by a signal (abort included)
  safemode   exit status 64..82: the runner restarted into safe mode
  hang       korwrite timed out, or pyrun timed out on a program python3 finishes
  loader     korwrite wrote a .kor that the loader refuses ("incompatible .kor file")
  disagree   korwrite and pyrun differ on whether (or how) the source compiles
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
TIMEOUT = 5
GEN_SEEDS = range(1, 13)

KEYWORDS = ['async', 'await', 'yield', 'yield from', 'lambda', 'lambda:', 'nonlocal', 'global', 'return',
            'break', 'continue', 'del', 'with', 'try', 'finally', 'except', 'class', 'def', 'if', 'else',
            'elif', 'while', 'for', 'in', 'not', 'is', 'and', 'or', 'pass', 'raise', 'from', 'import',
            'as', 'assert', 'None', 'True', 'False', '*', '**', ':=', '->', '@', ':', ',', ';', '=',
            '.', '...', '(', ')', '[', ']', '{', '}', '\\', '+=', '//=', '>>=', '@=', '!=', '<<',
            'f"', "f'", 'f"{', 'f"{x', 'f"{x!r}"', 'f"{x:{y}}"', 'f"{{', 'f"}"', "f'{'", 'f"{x=}"',
            'f"{x!z}"', 'f"{:}"', 'f"{lambda x: 1}"', 'f"""{', 'rb"', 'b"\\', '"""', "'''", '"', "'",
            '"\\N{', '"\\x4"', '0x', '0b2', '1e', '1_', '1__0', '0o8', '1.e+', '1j', '.5j']
WRAPS = ['def _w():', 'async def _w():', 'class _W:', 'for _i in range(2):', 'while False:',
         'try:', 'if True:', 'with _m:', 'def _w(*a, **k):', 'async def _w():\n    async with _m:',
         'def _w():\n    def _v():', 'lambda: (', 'class _W(object):\n    def _f(self):']
TOKEN_RE = re.compile(r'[A-Za-z_]\w*|\d[\w.]*|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|\*\*|->|:=|\S')


def seed_programs():
    progs = []
    for d in (os.path.join(TESTS, 'py'), os.path.join(TESTS, 'korfuzz', 'seeds')):
        for name in sorted(os.listdir(d)):
            if name.endswith('.py'):
                with open(os.path.join(d, name), 'rb') as f:
                    progs.append(f.read().decode('utf-8', 'replace'))
    gen = os.path.join(TESTS, 'progfuzz', 'gen.py')
    for s in GEN_SEEDS:
        progs.append(subprocess.run([sys.executable, gen, str(s)], stdout=subprocess.PIPE,
                                    check=True).stdout.decode())
    return progs


def indent_of(line):
    return line[:len(line) - len(line.lstrip(' \t'))]


def rand_indent(rng):
    return ''.join(rng.choice([' ', '    ', '\t', '  ']) for _ in range(rng.randint(0, 4)))


def long_piece(rng):
    k = rng.randint(0, 7)
    if k == 0:
        return 'n' * rng.choice([100, 255, 256, 300, 1000, 5000, 70000])
    if k == 1:
        return '9' * rng.choice([20, 100, 1000, 5000])
    if k == 2:
        return '1' + '.' + '5' * rng.choice([50, 400]) + 'e' + '9' * rng.randint(1, 12)
    if k == 3:
        d = rng.choice([20, 50, 100, 200, 500, 2000])
        o, c = rng.choice(['()', '[]', '{}', ('(', ',)'), ('[', '],'), ('f"{', '}"'), ('lambda:(', ')')])
        return o * d + '1' + c * d
    if k == 4:
        return ' + '.join(['x'] * rng.choice([100, 1000, 5000]))
    if k == 5:                          # wide literals and calls: deep value stacks
        n = rng.choice([254, 255, 256, 300, 1000, 32767, 32768, 33000])
        o, item, c = rng.choice([('[', '1,', ']'), ('(', '1,', ')'), ('{', '1:1,', '}'), ('f(', '1,', ')'),
                                 ('f(', 'a%d=1,', ')'), ('[', '*a,', ']'), ('f"', '{1}', '"')])
        return o + ''.join(item % i if '%' in item else item for i in range(n)) + c
    if k == 6:
        return rng.choice(['def _n(', 'lambda ']) + ','.join('a%d' % i for i in range(rng.choice([255, 256, 300]))) \
            + rng.choice(['):pass', ':0'])
    return '(' * rng.choice([10, 100, 300, 1000])


def mutate_tokens(line, rng):
    toks = [(m.start(), m.end()) for m in TOKEN_RE.finditer(line)]
    piece = long_piece(rng) if rng.random() < 0.15 else rng.choice(KEYWORDS)
    if not toks:
        return indent_of(line) + piece
    a, b = rng.choice(toks)
    op = rng.randint(0, 2)
    if op == 0:                         # replace a token
        return line[:a] + piece + line[b:]
    if op == 1:                         # insert before a token
        return line[:a] + piece + ' ' + line[a:]
    return line[:b] + ' ' + piece + line[b:]


def block_end(lines, i):
    ind = len(indent_of(lines[i]))
    j = i + 1
    while j < len(lines) and (not lines[j].strip() or len(indent_of(lines[j])) > ind):
        j += 1
    return j


def mutate(src, progs, rng):
    lines = src.split('\n')
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3, 5])):
        n = len(lines)
        if n == 0:
            lines = ['']
            n = 1
        i, j = rng.randrange(n), rng.randrange(n)
        op = rng.randint(0, 13)
        if op == 0:
            del lines[i]
        elif op == 1:
            lines.insert(i, lines[i])
        elif op == 2:
            lines[i], lines[j] = lines[j], lines[i]
        elif op == 3:
            lines.insert(j, lines.pop(i))
        elif op == 4:
            lines[i] = rand_indent(rng) + lines[i].lstrip(' \t')
        elif op == 5:                   # re-indent a block, mixing tabs and spaces
            e = block_end(lines, i)
            pre = rng.choice([' ', '\t', '    ', '\t ', ' \t'])
            strip = rng.random() < 0.4
            for k in range(i, e):
                if strip:
                    lines[k] = lines[k][1:] if lines[k][:1] in (' ', '\t') else lines[k]
                elif rng.random() < 0.5:
                    lines[k] = pre + lines[k]
                else:
                    lines[k] = lines[k].replace('    ', '\t', 1)
        elif op == 6:
            text = '\n'.join(lines)
            cut = rng.randrange(len(text) + 1)
            lines = text[:cut].split('\n')
        elif op == 7:
            other = rng.choice(progs).split('\n')
            a = rng.randrange(len(other))
            lines[i:i] = other[a:a + rng.randint(1, 8)]
        elif op in (8, 9, 10):
            lines[i] = mutate_tokens(lines[i], rng)
        elif op == 11:                  # wrap a line or a block
            e = block_end(lines, i) if rng.random() < 0.6 else i + 1
            ind = indent_of(lines[i])
            head = rng.choice(WRAPS)
            depth = head.count('\n') + 1
            body = ['    ' * depth + l if l.strip() else l for l in lines[i:e]]
            if head == 'try:':
                body.append(ind + rng.choice(['finally:\n    pass', 'except:\n    pass',
                                             'except* Exception:\n    pass', 'else:\n    pass']))
            head = '\n'.join(ind + h for h in head.split('\n'))
            if head.endswith('('):
                body.append(ind + ')')
            lines[i:e] = [head] + body
        elif op == 13:                  # a whole statement, at this line's depth or one deeper
            stmt = rng.choice(['break', 'continue', 'return', 'return 1', 'pass', 'yield', 'yield from ()',
                               'await _m', 'raise', 'del _x', 'global _g', 'nonlocal _n', 'try:',
                               'finally:', 'except:', 'else:', 'async with _m:', 'async for _a in _m:',
                               'with _m as (_a, _b):', '_x: int', '@_d', 'lambda: (yield)', '*_a, = ()',
                               'if (_y := 1): pass', 'class _C: return', 'def _f(): nonlocal _f'])
            ind = indent_of(lines[i]) + rng.choice(['', '', '    ', '\t'])
            lines.insert(i + rng.randint(0, 1), ind + stmt)
        else:                           # unterminated string / bracket at a random place
            piece = rng.choice(['"', "'", '"""', '(', '[', '{', 'f"{', "'''\\", '\\', 'b"\x00', '#',
                                '\x0c', '\r', '\t\x0b', '\u00e9\u00e9', '\udcff', '\x00'])
            k = rng.randint(0, len(lines[i]))
            lines[i] = lines[i][:k] + piece + lines[i][k:]
    return '\n'.join(lines)


def make_case(progs, seed, k):
    rng = random.Random('%d/%d' % (seed, k))
    return mutate(rng.choice(progs), progs, rng).encode('utf-8', 'surrogateescape')


def run(cmd, cwd, timeout=TIMEOUT):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, cwd=cwd)
        return p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired:
        return 'timeout', b''


def last_line(out):
    lines = out.strip().split(b'\n')
    return lines[-1].strip() if lines else b''


def compile_error(out):
    """The exception line when OUT is pyrun failing before any code ran, else None."""
    if not out.startswith(b'Traceback'):
        # the lexer raises some errors before there is a frame to report
        one = out.strip()
        return one if b'\n' not in one and re.match(rb'\w+(Error|Exception): ', one) else None
    frames = [l for l in out.split(b'\n') if l.startswith(b'  File ')]
    return last_line(out) if len(frames) == 1 else None


def resource_limit(line):
    return line.startswith(b'MemoryError') or b'recursion' in line


def bad_rc(rc, who):
    if rc == 'timeout':
        return None
    if rc < 0:
        return ('signal', '%s died by signal %d' % (who, -rc))
    if 64 <= rc <= 82:
        return ('safemode', '%s exited %d (safe mode)' % (who, rc))
    return None


def check(src, pyrun, korwrite, wd):
    """Runs one mutant; returns a list of (kind, detail)."""
    py = os.path.join(wd, 'case.py')
    kor = os.path.join(wd, 'case.kor')
    with open(py, 'wb') as f:
        f.write(src)
    found = []
    prc, pout = run([pyrun, py], wd)
    krc, kout = run([korwrite, py, kor, 'case.py'], wd)
    for rc, who in ((prc, 'pyrun .py'), (krc, 'korwrite')):
        b = bad_rc(rc, who)
        if b:
            found.append(b)
    if krc == 'timeout':
        found.append(('hang', 'korwrite timed out'))
    if prc == 'timeout':
        crc, _ = run([sys.executable, py], wd)
        if crc != 'timeout':
            found.append(('hang', 'pyrun .py timed out, python3 rc=%s' % crc))
    perr = compile_error(pout) if prc != 'timeout' else None
    if krc == 1:
        kerr = last_line(kout)
        if not resource_limit(kerr) and (perr is None or perr != kerr) and prc != 'timeout' \
                and not (perr and resource_limit(perr)):
            found.append(('disagree', 'korwrite refused (%r), pyrun: %r' % (kerr, last_line(pout))))
    elif krc == 0:
        rrc, rout = run([pyrun, kor], wd)
        b = bad_rc(rrc, 'pyrun .kor')
        if b:
            found.append(b)
        if b'incompatible .kor file' in rout:
            found.append(('loader', 'loader refused the .kor: %r' % last_line(rout)))
        elif rrc == 'timeout' and prc != 'timeout':
            found.append(('hang', 'pyrun .kor timed out, .py did not'))
        elif perr is not None and not resource_limit(perr) and last_line(rout) != perr:
            found.append(('disagree', 'korwrite compiled it, pyrun: %r' % perr))
    elif isinstance(krc, int) and not found:
        found.append(('disagree', 'korwrite exited %d' % krc))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pyrun')
    ap.add_argument('korwrite')
    ap.add_argument('--cases', type=int, default=200)
    ap.add_argument('--first', type=int, default=0)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    ap.add_argument('--out', default='/tmp/srcfuzz-fail')
    args = ap.parse_args()
    pyrun, korwrite = os.path.abspath(args.pyrun), os.path.abspath(args.korwrite)
    progs = seed_programs()
    os.makedirs(args.out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix='srcfuzz-')
    start = time.time()

    def one(k):
        wd = os.path.join(tmp, str(k))
        os.makedirs(wd)
        src = make_case(progs, args.seed, k)
        found = check(src, pyrun, korwrite, wd)
        shutil.rmtree(wd, ignore_errors=True)
        for kind, detail in found:
            os.makedirs(args.out, exist_ok=True)
            base = os.path.join(args.out, '%s-s%d-%d' % (kind, args.seed, k))
            with open(base + '.py', 'wb') as f:
                f.write(src)
            with open(base + '.txt', 'w') as f:
                f.write('seed %d case %d: %s\n' % (args.seed, k, detail))
        return k, found

    kinds = {}
    with ThreadPoolExecutor(args.jobs) as ex:
        for k, found in ex.map(one, range(args.first, args.first + args.cases)):
            for kind, detail in found:
                print('case %d: %s: %s' % (k, kind, detail[:200]))
                kinds.setdefault(kind, []).append(k)
    shutil.rmtree(tmp, ignore_errors=True)
    print('%d cases in %.1fs; %s' % (args.cases, time.time() - start,
          ', '.join('%s: %d' % (k, len(v)) for k, v in sorted(kinds.items())) or 'no failures'))
    sys.exit(1 if kinds else 0)


if __name__ == '__main__':
    main()
