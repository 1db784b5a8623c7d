# Power cuts from outside: the board runs loop_prog.py at full speed (real-time pacing, the default)
# and is killed by SIGKILL at a random moment; then a boot that runs no program recovers the drive.
# In every round: once.bin, code.py and settings.toml are intact, the log holds exactly the lines
# of rounds 0 to L, L at least the last round the board said was synced, and each of the three
# files holds the last round L or before wrote to it (the one that round L + 1 rewrites excepted);
# fsck.fat names none of them and leaves the volume clean.
#   test_kill_loop.py FIRMWARE [--rounds N] [--seed S] [--jobs J]
# ctest runs 100 rounds (the code before page copies lost synced data in about one in twenty); by
# hand, for example --rounds 2000 --seed 7 (about two minutes).
import concurrent.futures
import os
import random
import re
import shutil
import sys
import tempfile
import time

import drive
from drive import Board, check

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'progs')
board = drive.Drives(sys.argv[1])


def option(name, default):
    return int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


rounds, seed, jobs = option('--rounds', 100), option('--seed', 1), option('--jobs', 4)
base = board.first_boot('base.bin')
with open(os.path.join(here, 'loop_prog.py'), 'rb') as f:
    program = f.read()
drive.put(base, program, '/code.py')


def content(r):
    return b'round %d\n' % r + bytes((i * 7 + r) & 255 for i in range(900 + 700 * (r % 4)))


def check_files(said):
    def check_them(got, when):
        problems = ['%s differs (%s)' % (name, when) for name, data in
                    (('code.py', program), ('settings.toml', b''), ('once.bin', content(-1))) if got.get(name) != data]
        log = got.get('log.txt', b'')
        lines = log.split(b'\n')
        last = len(lines) - 2
        if lines[-1] != b'' or lines[:-1] != [b'%d' % r for r in range(last + 1)] or last < said:
            problems.append('the log is not the lines of rounds 0 to %d or later (%s): ...%r' % (said, when, log[-40:]))
            return problems
        for i in range(3):
            if i == (last + 1) % 3:
                continue
            r = last - (last - i) % 3 if last >= i else None
            name = 'f%d.bin' % i
            if got.get(name) != (content(r) if r is not None else None):
                problems.append('%s is not round %s (%s): %r' % (name, r, when, got.get(name, b'gone')[:12]))
        return problems
    return check_them


def one_round(k):
    rng = random.Random(seed * 100003 + k)
    work = tempfile.mkdtemp(dir=board.dir)
    flash = os.path.join(work, 'cut.bin')
    shutil.copyfile(base, flash)
    with Board([board.firmware, '--flash=' + flash], timeout=30, cwd=work) as b:
        b.read_until(b'start\r\n')
        time.sleep(rng.uniform(0, 0.3))
        b.proc.kill()
        rc = b.wait()
        said = [int(x) for x in re.findall(rb'\r\n(\d+)\r\n', b.output.split(b'start\r\n', 1)[1])]
    said = said[-1] if said else -1
    brc, berr, restored = board.recovery_boot(flash)
    what = 'round %d (killed after round %d was synced)' % (k, said)
    problems = [] if rc == -9 and brc == 0 and 'nothing restored' not in berr else \
        ['%s: the boards ended with %d and %d\n%s' % (what, rc, brc, berr)]
    problems += drive.judge_cut(flash, work, what, check_files(said), ('code.py', 'settings.toml', 'once.bin'))
    shutil.rmtree(work)
    return said, restored > 0, problems


restores = 0
furthest = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for said, restored, problems in pool.map(one_round, range(rounds)):
        restores += restored
        furthest = max(furthest, said)
        for p in problems:
            check(False, p)
print('%d kills (up to round %d); %d boots restored a page; %d failures' % (rounds, furthest, restores,
                                                                          len(drive.failures)))
board.close()
drive.finish()
