# Files on the drive with CPython as the oracle: one program prints the same in a host folder and
# on the drive and leaves the same files (mtools extracts them); the error numbers, which differ
# from CPython's, are checked against their own table; fsck.fat -n stays clean.
import os
import subprocess
import sys

import drive
from drive import check

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'progs')
board = drive.Drives(sys.argv[1])
flash = board.first_boot()

prog = os.path.join(here, 'files_prog.py')
with open(prog, 'rb') as f:
    program = f.read()
host = board.path('host')
os.mkdir(host)
want = subprocess.run([sys.executable, prog], capture_output=True, cwd=host, timeout=60)
check(want.returncode == 0, 'CPython runs the program', want.stderr.decode())
rc, out, err = board.run_program(flash, program)
check(rc == 0 and out == want.stdout.decode(), 'the board prints what CPython prints',
      '--- CPython\n%s--- board\n%s%s' % (want.stdout.decode(), out, err))

extracted = board.path('drive')
os.mkdir(extracted)
drive.mtools('mcopy', flash, '-s', '-n', '::/work', extracted)
check(drive.tree(extracted) == drive.tree(host), 'mtools extracts the same files',
      '%r\n%r' % (sorted(drive.tree(extracted)), sorted(drive.tree(host))))
drive.check_clean(flash, 'after the file program')

with open(os.path.join(here, 'files_errors.py'), 'rb') as f:
    program = f.read()
with open(os.path.join(here, 'files_errors.exp')) as f:
    expected = f.read()
rc, out, err = board.run_program(flash, program)
check(rc == 0 and out == expected, 'error numbers of the FAT file objects',
      '--- expected\n%s--- got\n%s%s' % (expected, out, err))
drive.check_clean(flash, 'after the error program')

board.close()
drive.finish()
