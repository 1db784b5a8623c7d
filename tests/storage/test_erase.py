# storage.erase_filesystem: the drive is created afresh with its first-boot contents, then the
# board resets (the simulated board ends with status 1).
import os
import sys

import drive
from drive import check

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'progs')
board = drive.Drives(sys.argv[1])
flash = board.first_boot()
with open(os.path.join(here, 'erase_prog.py'), 'rb') as f:
    rc, out, err = board.run_program(flash, f.read())
check(rc == 1 and out == "['boot_out.txt', 'code.py', 'lib', 'mine.txt', 'sd', 'settings.toml']\n",
      'the program runs up to the erase, which resets the board', '%d %r %s' % (rc, out, err))
listing = drive.mtools('mdir', flash, '-/', '-b', '::').decode().split()
check(sorted(listing) == ['::/code.py', '::/lib/', '::/sd/', '::/sd/placeholder.txt', '::/settings.toml'],
      'the drive holds its first-boot contents only', repr(listing))
drive.check_clean(flash, 'after the erase')
board.close()
drive.finish()
