# The background flush: a program writes and sleeps 1.5 s; when it prints its marker and waits for
# input, mtools finds the data in the flash file; an outside SIGKILL then loses nothing.
import os
import sys

import drive
from drive import Board, check, strip_osc

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'progs')
drives = drive.Drives(sys.argv[1])
flash = drives.first_boot()
with open(os.path.join(here, 'flush_prog.py'), 'rb') as f:
    drive.put(flash, f.read(), '/code.py')
data = bytes(range(256)) * 20
with Board(drives.argv(flash), timeout=30, cwd=drives.dir) as board:
    board.read_until(drive.ANNOUNCE)
    line = strip_osc(board.read_until(b'\r\n'))
    check(line == b'marker\r\n', 'the program reaches its marker', repr(line))
    check(drive.get(flash, '/data.bin') == data, 'at the marker the data is in the flash file')
    board.proc.kill()
    board.wait()
check(drive.get(flash, '/data.bin') == data, 'after an outside SIGKILL nothing written is lost')
drive.check_clean(flash, 'after the kill')
drives.close()
drive.finish()
