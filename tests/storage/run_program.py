# Runs one program as code.py of a fresh drive and compares its output with the expected text; the drive
# must stay fsck-clean.
import os
import sys

import drive
from drive import check

firmware, program, expected = sys.argv[1:4]
board = drive.Drives(firmware)
flash = board.first_boot()
with open(program, 'rb') as f:
    text = f.read()
with open(expected) as f:
    want = f.read()
rc, out, err = board.run_program(flash, text)
check(rc == 0 and out == want, os.path.basename(program) + ' prints what ' + os.path.basename(expected) + ' holds',
      '--- expected\n%s--- got (status %d)\n%s%s' % (want, rc, out, err))
drive.check_clean(flash, 'after ' + os.path.basename(program))
board.close()
drive.finish()
