# Power cuts: the flash model kills the board with SIGKILL just before its N-th write or erase, for
# every N of a workload, inside page rewrites too. The next boot, which runs no program, finishes or
# undoes the cut page rewrite; then every file the workload had synced reads back byte-exact with
# mtools, fsck.fat names none of them (it may mend what the cut left unsynced: the two FATs
# differing, clusters of a file being written) and the volume is clean after its repair. A boot that
# restores a page is itself cut inside the restore, and a second boot must still give every synced
# file back.
# The drive may also be edited with mtools between the cut and the boot (a new file, a file
# replaced, a new folder, a file removed), on the volume as the cut left it. After the boot what
# the edit wrote is there byte for byte, and unless the edit wrote a block that the boot's repair
# of the unedited drive writes (the two claim the same block: the boot must then say that it kept
# blocks changed since the cut), every synced file the edit left alone reads back whole too, and
# the edit's files as written.
#   test_kill.py FIRMWARE [--every K] [--all-recovery-cuts] [--all-edits] [--jobs J]
# ctest sweeps every point, cuts each restore once, at an operation that moves along the sweep, and
# makes one edit at each point, the kind moving along too; by hand, --all-recovery-cuts cuts every
# restore at each of its operations and --all-edits makes every kind of edit at every point (a
# minute or two each).
import concurrent.futures
import os
import re
import shutil
import sys
import tempfile

import drive
from drive import check

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'progs')
board = drive.Drives(sys.argv[1])
every = int(sys.argv[sys.argv.index('--every') + 1]) if '--every' in sys.argv else 1
jobs = int(sys.argv[sys.argv.index('--jobs') + 1]) if '--jobs' in sys.argv else 3
all_recovery_cuts = '--all-recovery-cuts' in sys.argv
all_edits = '--all-edits' in sys.argv

base = board.first_boot('base.bin')
with open(os.path.join(here, 'kill_prog.py'), 'rb') as f:
    program = f.read()
drive.put(base, program, '/code.py')


def content(size, step):
    return bytes((i * step + size) & 255 for i in range(size))


# What each stage of kill_prog.py leaves in a file (None: removed); stage 0 is the drive before it.
VERSIONS = {
    'code.py': {0: program},
    'settings.toml': {0: b''},
    'sd/placeholder.txt': {0: b'SD cards mounted at /sd will hide this file from Python.\n'},
    'a1.bin': {1: content(3000, 7), 2: content(3000, 7) + b'appended after the sync'},
    'a2.bin': {1: bytes(700), 3: content(2100, 23)},
    'd/a3.bin': {1: content(5000, 13)},
    'b1.bin': {2: content(4000, 17)},
    'd/b2.bin': {2: content(1200, 19), 3: None},
    'd/c1.bin': {3: content(600, 29)},
    'big.bin': {4: content(12288, 3), 5: content(12288, 3)[:5000] + content(300, 5) + content(12288, 3)[5300:]},
}


def synced(stage):
    """The files the workload has synced by the stage and leaves alone after it: name -> bytes or None."""
    return {name: v[max(v)] for name, v in VERSIONS.items() if max(v) <= stage}


def stage_of(out):
    found = re.findall(r'synced (\d+)', out)
    return int(found[-1]) if found else 0


def judge(flash, stage, what, work, want=None):
    want = synced(stage) if want is None else want

    def check_files(got, when):
        return ['%s %s (%s)' % (name, 'is gone' if name not in got else 'differs' if data is not None else 'is back',
                                when) for name, data in want.items() if got.get(name) != data]
    return drive.judge_cut(flash, work, what, check_files, want)


def mtools_ok(*argv):
    return drive.mt._run(list(argv)).returncode == 0


ROW = 512
SCRATCH = 4096  # the flash file's last page, outside the volume


def blocks(path):
    with open(path, 'rb') as f:
        data = f.read()[:-SCRATCH]
    return [data[i:i + ROW] for i in range(0, len(data), ROW)]


def changed(a, b):
    """The blocks where two flash files differ."""
    return {i for i, (x, y) in enumerate(zip(blocks(a), blocks(b))) if x != y}


# The edits: each puts its files (name -> bytes, None for one it removes) on the drive with mtools
# and answers whether mtools managed; the volume may be torn where the cut left it.
def put_file(flash, name, data, work):
    src = os.path.join(work, 'edit.bin')
    with open(src, 'wb') as f:
        f.write(data)
    return mtools_ok('mcopy', '-o', '-i', flash, src, '::' + name)


EDITS = {
    'a new file': (lambda flash, work: put_file(flash, 'edited.bin', content(2600, 37), work),
                   {'edited.bin': content(2600, 37)}),
    'a file replaced': (lambda flash, work: put_file(flash, 'settings.toml', b'# edited\n' * 300, work),
                        {'settings.toml': b'# edited\n' * 300}),
    'a new folder': (lambda flash, work: mtools_ok('mmd', '-i', flash, '::newdir') and
                     put_file(flash, 'newdir/in.bin', content(1500, 41), work),
                     {'newdir/in.bin': content(1500, 41)}),
    'a file removed': (lambda flash, work: mtools_ok('mdel', '-i', flash, '::d/a3.bin'), {'d/a3.bin': None}),
}


def edit_after_cut(n, name, cut0, repaired, stage, work):
    """The drive as the cut before operation n left it (cut0), edited, then booted: the problems."""
    edit, files = EDITS[name]
    flash = os.path.join(work, 'after_edit.img')
    shutil.copyfile(cut0, flash)
    done = edit(flash, work)
    edited = flash + '.edited'
    shutil.copyfile(flash, edited)
    what = 'kill before operation %d, %s with mtools%s' % (n, name, '' if done else ' (mtools failed)')
    brc, berr, restored = board.recovery_boot(flash)
    problems = [] if brc == 0 else ['%s: the next boot ended with %d\n%s' % (what, brc, berr)]
    if all_recovery_cuts and restored:
        # The boot cut inside its restore, at each operation, then booted again: the same outcome.
        for j in range(1, restored + 2):
            again = flash + '.again'
            shutil.copyfile(edited, again)
            krc, _, kerr = board.run(again, '--vm-runs=1', '--flash-kill-at=%d' % j)
            arc, aerr, _ = board.recovery_boot(again)
            if krc != -9 or arc != 0 or blocks(again) != blocks(flash):
                problems.append('%s, its restore cut before operation %d: the boots ended with %d and %d, and '
                                'the drive %s\n%s%s' % (what, j, krc, arc, 'is the same' if blocks(again) ==
                                                       blocks(flash) else 'differs', kerr, aerr))
    wrote = changed(cut0, edited)
    after, kept = blocks(flash), blocks(edited)
    overwritten = sorted(i for i in wrote if after[i] != kept[i])
    if overwritten:
        problems.append('%s: the boot wrote over blocks the edit wrote: %s' % (what, overwritten))
    repair = changed(cut0, repaired)
    if wrote & repair:
        if 'changed since the power cut' not in berr:
            problems.append('%s: the edit and the repair claim blocks %s, and the boot says nothing of it\n%s' %
                            (what, sorted(wrote & repair), berr))
        return problems
    if not done:
        # What mtools left of a failed edit is no file to judge; the synced files it did not touch are.
        want = {k: v for k, v in synced(stage).items() if k not in files}
    else:
        want = dict(synced(stage), **files)
    return problems + judge(flash, stage, what, work, want)


def point(n):
    """Kills the workload before operation n and judges what the next boots make of it."""
    work = tempfile.mkdtemp(dir=board.dir)
    cut = os.path.join(work, 'cut.bin')
    shutil.copyfile(base, cut)
    rc, out, err = board.run(cut, '--flash-kill-at=%d' % n)
    if rc == 0:
        shutil.rmtree(work)
        return None
    problems = [] if rc == -9 else ['kill before operation %d: the board ended with %d\n%s' % (n, rc, err)]
    inside = 'inside the rewrite of a page' in err
    stage = stage_of(out)
    shutil.copyfile(cut, cut + '.0')
    brc, berr, restored = board.recovery_boot(cut)
    if brc != 0 or 'nothing restored' in berr:
        problems.append('kill before operation %d: the next boot ended with %d\n%s' % (n, brc, berr))
    shutil.copyfile(cut, cut + '.repaired')
    problems += judge(cut, stage, 'kill before operation %d' % n, work)
    names = sorted(EDITS)
    for name in names if all_edits else [names[n % len(names)]]:
        problems += edit_after_cut(n, name, cut + '.0', cut + '.repaired', stage, work)
    # The restore's writes and its erase of the copy, cut one by one.
    steps = [] if not restored else range(1, restored + 2) if all_recovery_cuts else [n % (restored + 1) + 1]
    for j in steps:
        shutil.copyfile(cut + '.0', cut)
        krc, _, kerr = board.run(cut, '--vm-runs=1', '--flash-kill-at=%d' % j)
        brc, berr, _ = board.recovery_boot(cut)
        what = 'kill before operation %d, its restore cut before operation %d' % (n, j)
        if krc != -9 or brc != 0 or 'nothing restored' in berr:
            problems.append('%s: the boots ended with %d and %d\n%s%s' % (what, krc, brc, kerr, berr))
        problems += judge(cut, stage, what, work)
    shutil.rmtree(work)
    return inside, restored > 0, len(steps), problems


# The workload's number of writes and erases: the first N that lets it finish.
def finishes(n):
    flash = board.path('probe.bin')
    shutil.copyfile(base, flash)
    rc, out, err = board.run(flash, '--flash-kill-at=%d' % n)
    check(rc in (0, -9), 'a kill ends the board by SIGKILL', '%d %s' % (rc, err))
    if rc == 0:
        with open(flash, 'rb') as f:
            f.seek(-4096, os.SEEK_END)
            check(f.read() == b'\xff' * 4096, 'a board that ends leaves no page copy in the scratch page')
    return rc == 0, out

total = 1
while not finishes(total)[0]:
    total += 32
while total > 1 and finishes(total - 1)[0]:
    total -= 1
check(finishes(total)[1] == 'synced 1\nsynced 2\nsynced 3\nsynced 4\nsynced 5\n', 'the workload runs to its end')

kills = inside = restores = recovery_cuts = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for result in pool.map(point, range(1, total, every)):
        if result is None:
            continue
        kills += 1
        inside += result[0]
        restores += result[1]
        recovery_cuts += result[2]
        for p in result[3]:
            check(False, p)
print('%d writes and erases; %d kills (%d inside a page rewrite), %d boots restored a page, '
      '%d kills inside a restore; %d failures' % (total - 1, kills, inside, restores, recovery_cuts,
                                                   len(drive.failures)))
board.close()
drive.finish()
