# The board left from outside (SIGTERM, SIGINT, SIGHUP, the exit key) while its program has files
# open: they are flushed as at the end of a run before the drive is written back, so fsck.fat -n
# finds nothing to repair and each file holds what the program last wrote to it.
import os
import re
import signal
import sys

import drive
from drive import Board, check

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'progs')
drives = drive.Drives(sys.argv[1])
base = drives.first_boot('base.bin')
with open(os.path.join(here, 'exit_open_prog.py'), 'rb') as f:
    drive.put(base, f.read(), '/code.py')


def text(name, i):
    return (('%s %d\n' % (name, i)) * (40 + i % 50)).encode()


for how in ('SIGTERM', 'SIGINT', 'SIGHUP', 'exit key'):
    flash = drives.path('exit.bin')
    with open(base, 'rb') as f, open(flash, 'wb') as g:
        g.write(f.read())
    console = 'tty' if how == 'exit key' else 'pipe'
    with Board([drives.firmware, '--flash=' + flash, '--no-rt'], console=console, timeout=30,
               cwd=drives.dir) as board:
        board.read_until(b'looping\r\n')
        if how == 'exit key':
            board.send(b'\x1d')
        else:
            board.proc.send_signal(getattr(signal, how))
        status = board.wait()
    check(status == 0, how + ': the board leaves with status 0', str(status))
    drive.check_clean(flash, how)
    check(drive.get(flash, '/held.txt') == text('held', 0), how + ': the file held open keeps its text')
    lines = drive.get(flash, '/log.txt').decode()
    check(re.fullmatch(r'(\d+\n)+', lines) and lines.split() == [str(n) for n in range(len(lines.split()))],
          how + ': the log open for appending holds every line written', lines[-200:])
    last = len(lines.split())
    for k in range(3):
        name = '/f%d.txt' % k
        got = drive.get(flash, name)
        # The file being rewritten when the board left is empty or whole.
        sane = [text(name, i) for i in range(k, last + 1, 3)] + [b'']
        check(got in sane, how + ': ' + name + ' holds one whole version', repr(got[:80]))
drives.close()
drive.finish()
