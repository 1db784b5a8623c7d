# Power cuts: the flash model kills the board with SIGKILL just before its N-th write or erase,
# for N over a workload. After each kill fsck.fat -a repairs the image, and every file synced
# before the kill reads back byte-exact with mtools. A kill inside the rewrite of a page (between
# its erase and its last row write) loses that page: the layout has no spare flash for a copy,
# so those points are skipped and counted.
#   test_kill.py FIRMWARE [--every K]   (K 1 sweeps every point; ctest samples)
import os
import shutil
import sys

import drive
from drive import check

here = os.path.dirname(os.path.abspath(__file__))
board = drive.Drives(sys.argv[1])
every = int(sys.argv[sys.argv.index('--every') + 1]) if '--every' in sys.argv else 1

base = board.first_boot('base.bin')
with open(os.path.join(here, 'kill_prog.py'), 'rb') as f:
    drive.put(base, f.read(), '/code.py')

def content(size, step):
    return bytes((i * step + size) & 255 for i in range(size))

synced = {'/a1.bin': content(3000, 7), '/a2.bin': content(700, 11), '/d/a3.bin': content(5000, 13)}

def run(n):
    flash = board.path('cut.bin')
    shutil.copyfile(base, flash)
    rc, out, err = board.run(flash, '--flash-kill-at=%d' % n)
    return flash, rc, out, err

# The workload's number of writes and erases: the first N that lets it finish.
total = 1
while True:
    flash, rc, out, err = run(total)
    if rc == 0:
        break
    check(rc == -9, 'a kill ends the board by SIGKILL', '%d %s' % (rc, err))
    total += 16
check(out == 'synced\ndone\n', 'the workload runs to its end', out)
while total > 1 and run(total - 1)[1] == 0:
    total -= 1

skipped = checked = 0
for n in range(1, total, every):
    flash, rc, out, err = run(n)
    if rc == 0:
        continue
    if 'inside the rewrite of a page' in err:
        skipped += 1
        continue
    checked += 1
    frc, fout = drive.fsck(flash, '-a', '-w')
    check(frc in (0, 1), 'kill before operation %d: fsck.fat -a repairs the image' % n, fout)
    frc, fout = drive.fsck(flash, '-n')
    check(frc == 0, 'kill before operation %d: clean after the repair' % n, fout)
    if 'synced' in out:
        for name, data in synced.items():
            got = drive.mtools('mtype', flash, '::' + name, check_rc=False)
            check(got == data, 'kill before operation %d: %s synced before the kill reads back' % (n, name),
                  '%d bytes' % len(got))
print('%d writes and erases; %d kill points checked, %d inside a page rewrite skipped' % (total, checked, skipped))
board.close()
drive.finish()
