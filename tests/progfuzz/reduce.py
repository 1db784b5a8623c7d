#!/usr/bin/env python3
"""Statement-deleting reducer for generated programs.

Usage: reduce.py IN.py OUT.py -- CMD ... {}
CMD is run with {} replaced by a candidate file; the candidate is kept when
CMD exits 0 ("still interesting").  Candidates that CPython does not compile
are skipped.  A statement is a line together with the more-indented lines
below it; each is tried deleted, then replaced by 'pass'.
"""
import os
import subprocess
import sys
import tempfile


def indent(s):
    return len(s) - len(s.lstrip(' '))


def block_end(lines, i):
    j = i + 1
    while j < len(lines) and (not lines[j].strip() or indent(lines[j]) > indent(lines[i])):
        j += 1
    return j


def compiles(text):
    try:
        compile(text, 'cand', 'exec')
        return True
    except (SyntaxError, ValueError):
        return False


def main():
    src, dst = sys.argv[1], sys.argv[2]
    cmd = sys.argv[sys.argv.index('--') + 1:]
    lines = open(src).read().split('\n')
    fd, cand = tempfile.mkstemp(suffix='.py', dir=os.path.dirname(os.path.abspath(dst)))
    os.close(fd)

    def interesting(ls):
        text = '\n'.join(ls)
        if not compiles(text):
            return False
        with open(cand, 'w') as f:
            f.write(text)
        c = [a.replace('{}', cand) for a in cmd]
        try:
            return subprocess.run(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=30).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    assert interesting(lines), 'input is not interesting'
    # coarse pass: drop runs of top-level-ish chunks
    chunk = max(1, len(lines) // 4)
    while chunk >= 1:
        i = 0
        while i < len(lines):
            trial = lines[:i] + lines[i + chunk:]
            if interesting(trial):
                lines = trial
            else:
                i += chunk
        chunk //= 2
    changed = True
    while changed:
        changed = False
        i = 0
        while i < len(lines):
            j = block_end(lines, i)
            trial = lines[:i] + lines[j:]
            if interesting(trial):
                lines, changed = trial, True
                continue
            if j - i > 1 or lines[i].strip() != 'pass':
                trial = lines[:i] + [' ' * indent(lines[i]) + 'pass'] + lines[j:]
                if interesting(trial):
                    lines, changed = trial, True
            i += 1
        with open(dst, 'w') as f:
            f.write('\n'.join(lines))
    os.unlink(cand)
    with open(dst, 'w') as f:
        f.write('\n'.join(lines))
    print('reduced to %d lines' % len(lines))


if __name__ == '__main__':
    main()
