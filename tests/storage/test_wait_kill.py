# While a program that has written waits for input, the background flush writes the data to flash
# (within about a second of simulated time); an outside SIGKILL then loses nothing.
import os
import sys
import time

import drive
from drive import Board, check

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'progs')
drives = drive.Drives(sys.argv[1])
flash = drives.first_boot()
with open(os.path.join(here, 'wait_prog.py'), 'rb') as f:
    drive.put(flash, f.read(), '/code.py')
data = bytes(range(256)) * 20
with Board(drives.argv(flash), timeout=30, cwd=drives.dir) as board:
    board.read_until(b'marker\r\n')
    deadline = time.monotonic() + 25
    while drive.mtools('mtype', flash, '::/data.bin', check_rc=False) != data and time.monotonic() < deadline:
        time.sleep(0.05)
    check(drive.get(flash, '/data.bin') == data, 'the waiting program\'s data reaches the flash file')
    board.proc.kill()
    check(board.wait() == -9, 'the board ends by SIGKILL')
check(drive.get(flash, '/data.bin') == data, 'after the SIGKILL nothing written is lost')
drive.check_clean(flash, 'after the kill')
drives.close()
drive.finish()
