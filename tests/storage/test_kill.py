# Power cuts: the flash model kills the board with SIGKILL just before its N-th write or erase, for
# every N of a workload, inside page rewrites too. The next boot, which runs no program, finishes or
# undoes the cut page rewrite; then every file the workload had synced reads back byte-exact with
# mtools, fsck.fat names none of them (it may mend what the cut left unsynced: the two FATs
# differing, clusters of a file being written) and the volume is clean after its repair. A boot that
# restores a page is itself cut inside the restore, and a second boot must still give every synced
# file back.
# The drive may also be edited with mtools between the cut and the boot (a new file, a file
# replaced, a new folder, a file removed), on the volume as the cut left it. After the boot what
# the edit wrote is there byte for byte (but for FAT entries it wrote back all ones over a block
# the cut left erased, entries it never touched, which the copy gives back), and unless the edit
# wrote a block that the boot's repair of the unedited drive writes (the two claim the same block:
# the boot must then say that it kept blocks changed since the cut), every synced file the edit
# left alone reads back whole too, and the edit's files as written.
#   test_kill.py FIRMWARE [--every K] [--all-recovery-cuts] [--all-edits] [--jobs J]
#   test_kill.py FIRMWARE --random ROUNDS [--seed S] [--jobs J] [--only R]
# ctest sweeps every point, cuts each restore once, at an operation that moves along the sweep, and
# makes one edit at each point, the kind moving along too; by hand, --all-recovery-cuts cuts every
# restore at each of its operations and --all-edits makes every kind of edit at every point (a
# few minutes each). --random makes rounds of a random cut, random edits and, in half of them, a
# boot cut again at random before the boot that is judged (ctest runs a few dozen; by hand, for
# example --random 5000 --seed 3 --jobs 14, about ten minutes).
import concurrent.futures
import os
import random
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
rounds = int(sys.argv[sys.argv.index('--random') + 1]) if '--random' in sys.argv else 0
seed = int(sys.argv[sys.argv.index('--seed') + 1]) if '--seed' in sys.argv else 1
only = int(sys.argv[sys.argv.index('--only') + 1]) if '--only' in sys.argv else None  # one round, kept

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
    'd/very_long_name.bin': {3: content(900, 31)},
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
        got = {name.lower(): data for name, data in got.items()}  # FAT names match in any case
        return ['%s %s (%s)' % (name, 'is gone' if name.lower() not in got else 'differs' if data is not None
                                else 'is back', when) for name, data in want.items() if got.get(name.lower()) != data]
    return drive.judge_cut(flash, work, what, check_files, want)


aborts = []  # mtools commands that aborted (Debian's mtools 4.0.32 mren can, on a clean folder)


def mtools_ok(*argv):
    r = drive.mt._run(list(argv))
    if r.returncode < 0 or b'Assertion' in r.stderr:
        aborts.append(' '.join(argv))
        raise MtoolsAborted(' '.join(argv))
    return r.returncode == 0


class MtoolsAborted(Exception):
    pass


ROW = 512
SCRATCH = 4096  # the flash file's last page, outside the volume


def blocks(path):
    with open(path, 'rb') as f:
        data = f.read()[:-SCRATCH]
    return [data[i:i + ROW] for i in range(0, len(data), ROW)]


def changed(a, b):
    """The blocks where two flash files differ."""
    return {i for i, (x, y) in enumerate(zip(blocks(a), blocks(b))) if x != y}


FF_FILE = content(512, 59) + b'\xff' * 512 + content(700, 61)
UNJUDGED = object()  # a file an edit leaves in doubt: not judged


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
    # A block of erased-looking bytes in a file the edit writes: a row the repair must not take for
    # one the cut left erased.
    'a file with a block of 0xFF': (lambda flash, work: put_file(flash, 'ff.bin', FF_FILE, work), {'ff.bin': FF_FILE}),
    # A file the edit replaces and removes stays removed, though its entry was hidden from the edit
    # when the cut left its folder's rows erased.
    'a file replaced, then removed': (lambda flash, work: put_file(flash, 'a2.bin', b'replaced\n' * 40, work) and
                                      mtools_ok('mdel', '-i', flash, '::a2.bin'), {'a2.bin': None}),
    # Removing a1.bin leaves a deleted entry that reads ?1.BIN, and b1.bin is one too: which file
    # the edit replaced cannot be told, and the synced ones must all stay.
    'a file replaced, then removed, another name but its first letter alike':
        (lambda flash, work: put_file(flash, 'a1.bin', b'replaced\n' * 40, work) and
         mtools_ok('mdel', '-i', flash, '::a1.bin'), {'a1.bin': UNJUDGED}),
    # mtools renames in place and leaves no trace of the old name: the edit is the one that made a
    # new file under the new name, and a synced file of the old name hidden from it stays.
    'a file replaced, then renamed': (lambda flash, work: put_file(flash, 'a2.bin', b'replaced\n' * 40, work) and
                                      mtools_ok('mren', '-i', flash, '::a2.bin', '::renamed.bin'),
                                      {'a2.bin': UNJUDGED, 'renamed.bin': b'replaced\n' * 40}),
    # Larger than a torn FAT may leave room for: mtools may fail, and what it leaves must spare
    # every synced file.
    'a large new file': (lambda flash, work: put_file(flash, 'large.bin', content(60000, 43), work),
                         {'large.bin': content(60000, 43)}),
    'long names in a folder': (lambda flash, work: put_file(flash, 'd/very_long_other.bin', content(700, 47), work) and
                               put_file(flash, 'd/very_long_third.bin', content(300, 53), work),
                               {'d/very_long_other.bin': content(700, 47), 'd/very_long_third.bin': content(300, 53)}),
}


def fat_geometry(*images):
    """(first FAT block, FATs, blocks per FAT) by the first of the images with a boot sector."""
    boot = next((b[0] for b in images if b[0][510:] == b'\x55\xaa'), None)
    return (boot[14] | boot[15] << 8, boot[16], boot[22] | boot[23] << 8) if boot else (0, 0, 0)


def fat_merged(cut0, edited, after):
    """FAT blocks the boot changed from what the edit wrote only where the edit left an entry's bits
    all ones over a block the cut left erased: bits it never touched, which the copy gives back."""
    b0, be, ba = (blocks(f) for f in (cut0, edited, after))
    reserved, fats, per_fat = fat_geometry(ba, be, b0)
    merged = set()
    for f in range(fats):
        first = reserved + f * per_fat
        span = range(first, first + per_fat)
        e, a = b''.join(be[i] for i in span), b''.join(ba[i] for i in span)
        touched = {i for i in span if be[i] != ba[i]}
        bad = set()
        for n in range(len(e) * 2 // 3):
            at = n + n // 2
            masks = (0xF0, 0xFF) if n & 1 else (0xFF, 0x0F)  # the entry's bits of its two bytes
            # Where the entry differs, the edit's bits must all be ones, in a block erased at the cut.
            for k, mask in enumerate(masks):
                row = first + (at + k) // ROW
                if (e[at + k] ^ a[at + k]) & mask and (e[at + k] & mask != mask or b0[row] != b'\xff' * ROW):
                    bad.add(row)
        merged |= touched - bad
    return merged


def edit_after_cut(n, name, cut0, repaired, stage, work):
    """The drive as the cut before operation n left it (cut0), edited, then booted: the problems."""
    edit, files = EDITS[name]
    return judge_edit('kill before operation %d, %s with mtools' % (n, name), edit, files, cut0, repaired, stage,
                      work, range(1, 64) if all_recovery_cuts else [])


def judge_edit(what, edit, files, cut0, repaired, stage, work, boot_cuts, cut_again=None):
    """cut0 edited by edit(flash, work) (which answers whether mtools managed), then booted; each
    boot in boot_cuts is cut there and booted again, which must end the same (cut_again: one such
    cut whose outcome is only judged)."""
    flash = os.path.join(work, 'after_edit.img')
    shutil.copyfile(cut0, flash)
    done = edit(flash, work)
    edited = flash + '.edited'
    shutil.copyfile(flash, edited)
    what += '' if done else ' (mtools failed)'
    said = ''  # what an earlier boot said, cut or not
    if cut_again is not None:
        krc, _, said = board.run(flash, '--vm-runs=1', '--flash-kill-at=%d' % cut_again)
        what += ', the boot cut before operation %d' % cut_again if krc == -9 else ''
    brc, berr, restored = board.recovery_boot(flash)
    berr = said + berr
    problems = [] if brc == 0 else ['%s: the next boot ended with %d\n%s' % (what, brc, berr)]
    for j in boot_cuts if restored else []:
        # The boot cut inside its restore, at each operation until it runs uncut, then booted
        # again: the same outcome.
        again = flash + '.again'
        shutil.copyfile(edited, again)
        krc, _, kerr = board.run(again, '--vm-runs=1', '--flash-kill-at=%d' % j)
        if krc == 0:
            break
        arc, aerr, _ = board.recovery_boot(again)
        if krc != -9 or arc != 0 or blocks(again) != blocks(flash):
            problems.append('%s, its restore cut before operation %d: the boots ended with %d and %d, and '
                            'the drive %s\n%s%s' % (what, j, krc, arc, 'is the same' if blocks(again) ==
                                                   blocks(flash) else 'differs', kerr, aerr))
    wrote = changed(cut0, edited)
    after, kept = blocks(flash), blocks(edited)
    merged = fat_merged(cut0, edited, flash)
    overwritten = sorted(i for i in wrote if after[i] != kept[i] and i not in merged)
    if overwritten:
        problems.append('%s: the boot wrote over blocks the edit wrote: %s' % (what, overwritten))
    repair = changed(cut0, repaired)
    # A block both wrote alike is no clash, nor is a FAT block: what the edit wrote there over a
    # block the cut left erased is merged with the copy entry by entry, and every file is judged.
    fixed = blocks(repaired)
    reserved, fats, per_fat = fat_geometry(after, kept)
    fat = range(reserved, reserved + fats * per_fat)
    claimed = sorted(i for i in wrote & repair if kept[i] != fixed[i] and i not in fat)
    if claimed:
        if 'changed since the power cut' not in berr:
            problems.append('%s: the edit and the repair claim blocks %s, and the boot says nothing of it\n%s' %
                            (what, claimed, berr))
        return problems
    if not done:
        # What mtools left of a failed edit is no file to judge; the synced files it did not touch are.
        want = {k: v for k, v in synced(stage).items() if k not in files}
    else:
        want = dict(synced(stage), **files)
    want = {k: v for k, v in want.items() if v is not UNJUDGED}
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


# Random rounds: a random cut, one to three random mtools edits (new files, some with blocks of
# 0xFF bytes, long names, folders; synced files replaced, removed, renamed), and half the time the
# boot cut again at a random operation, before the boot that is judged.
SHORT_TWINS = {'a1.bin', 'b1.bin'}  # removed, their deleted entries read alike
NEW_NAMES = ['n1.bin', 'a_new_file_with_a_long_name.bin', 'd/n2.txt', 'd/another_long_named_file.dat',
             'Mixed Case.TXT', 'newdir/in.bin', 'newdir/a long name in a folder.txt']


def random_data(rng):
    size = rng.choice([0, 1, 300, 512, 1500, 2048, 5000, 9000])
    data = bytearray(rng.randrange(256) for _ in range(size))
    for at in range(0, size - 511, 512):
        if rng.random() < 0.3:
            data[at:at + 512] = b'\xff' * 512
    return bytes(data)


def random_edit(rng, stage):
    """An edit (a list of mtools steps) and what it leaves: name -> bytes, None or UNJUDGED."""
    files, steps, put_names = {}, [], set()
    old = synced(stage)
    for _ in range(rng.randint(1, 3)):
        kind = rng.choice(['put', 'put', 'replace', 'remove', 'rename'])
        if kind in ('put', 'replace'):
            name = rng.choice(NEW_NAMES if kind == 'put' else [k for k in VERSIONS if k != 'sd/placeholder.txt'])
            data = random_data(rng)
            if name.startswith('newdir/'):
                steps.append(('mmd', '::newdir'))
            steps.append(('put', name, data))
            files[name] = data
            put_names.add(name)
        elif kind == 'remove':
            name = rng.choice(sorted(put_names | set(old)))
            steps.append(('mdel', '::' + name))
            files[name] = UNJUDGED if name in SHORT_TWINS and name in put_names else None
        else:
            sources = sorted(n for n in put_names | set(old) if files.get(n, old.get(n)) not in (None, UNJUDGED))
            if not sources:
                continue
            a = rng.choice(sources)
            folder = a.rsplit('/', 1)[0] + '/' if '/' in a else ''
            b = folder + rng.choice(['renamed.bin', 'a renamed file with a long name.txt'])
            if b in files or b in old:
                continue
            steps.append(('mren', '::' + a, '::' + b))
            files[b] = files.get(a, old.get(a))
            files[a] = UNJUDGED if a in VERSIONS and a in put_names else None
            put_names.add(b)

    def edit(flash, work):
        for step in steps:
            if step[0] == 'put':
                ok = put_file(flash, step[1], step[2], work)
            elif step[0] == 'mmd':
                mtools_ok('mmd', '-i', flash, step[1])  # may be there already
                continue
            else:
                ok = mtools_ok(step[0], '-i', flash, *step[1:])
            if not ok:
                return False
        return True
    return edit, files, ', '.join(s[0] + ' ' + s[1] for s in steps)


def random_round(r):
    rng = random.Random(seed * 1000003 + r)
    n = rng.randrange(1, total)
    work = tempfile.mkdtemp(dir=board.dir)
    try:
        cut = os.path.join(work, 'cut.bin')
        shutil.copyfile(base, cut)
        rc, out, err = board.run(cut, '--flash-kill-at=%d' % n)
        stage = stage_of(out)
        shutil.copyfile(cut, cut + '.0')
        board.recovery_boot(cut)
        edit, files, text = random_edit(rng, stage)
        again = rng.randint(1, 12) if rng.random() < 0.5 else None
        what = 'round %d: kill before operation %d, %s' % (r, n, text)
        try:
            return judge_edit(what, edit, files, cut + '.0', cut, stage, work, [], again), False
        except MtoolsAborted:
            return [], True
    finally:
        if only is not None:
            kept = os.path.abspath('round-%d' % r)
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(work, kept)
            print('round %d kept in %s' % (r, kept))
        shutil.rmtree(work)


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

if rounds:
    aborted = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for problems, was_aborted in pool.map(random_round, range(rounds) if only is None else [only]):
            aborted += was_aborted
            for p in problems:
                check(False, p)
    print('%d random rounds (seed %d); %d ended by an mtools command aborting, not judged; %d failures' %
          (rounds, seed, aborted, len(drive.failures)))
    board.close()
    drive.finish()
    sys.exit()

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
