# The board left from outside (SIGTERM, SIGINT, SIGHUP, the exit key) while its program has files
# open: they are flushed as at the end of a run before the drive is written back, so fsck.fat -n
# finds nothing to repair and each file holds what the program last wrote to it. Given the test
# board too, the same files on an SD card, left at random moments of the card's transfers: they are
# synced once the transfer under way is over, and the card's image is as clean.
#
#     test_exit_open.py PRODUCTION_BOARD [TEST_BOARD [--rounds N]]
import os
import random
import re
import signal
import subprocess
import sys
import time

import drive
from drive import Board, check

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from mtools import mtools  # noqa: E402

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'progs')
args = [a for a in sys.argv[1:] if not a.startswith('--')]
rounds = int(sys.argv[sys.argv.index('--rounds') + 1]) if '--rounds' in sys.argv else 6
with open(os.path.join(here, 'exit_open_prog.py'), 'rb') as f:
    program = f.read()


def text(name, i):
    return (('%s %d\n' % (name, i)) * (40 + i % 50)).encode()


def check_files(how, get):
    check(get('held.txt') == text('held', 0), how + ': the file held open keeps its text')
    lines = get('log.txt').decode()
    check(re.fullmatch(r'(\d+\n)+', lines) is not None and lines.split() == [str(n) for n in range(len(lines.split()))],
          how + ': the log open for appending holds every line written', lines[-200:])
    last = len(lines.split())
    for k in range(3):
        got = get('f%d.txt' % k)
        # The file being rewritten when the board left is empty or whole.
        sane = [text('/f%d.txt' % k, i) for i in range(k, last + 1, 3)] + [b'']
        check(got in sane, how + ': f%d.txt holds one whole version' % k, repr(got[:80]))


drives = drive.Drives(args[0])
base = drives.first_boot('base.bin')
drive.put(base, program, '/code.py')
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
    check_files(how, lambda name: drive.get(flash, '/' + name))
drives.close()

if len(args) > 1:
    cards = drive.Drives(args[1])
    base = cards.first_boot('base.bin')
    drive.put(base, program, '/code.py')
    rng = random.Random(5)
    for n in range(rounds):
        how = '%s on the card, round %d' % (('SIGTERM', 'SIGINT', 'SIGHUP')[n % 3], n)
        card = cards.path('card.img')
        if os.path.exists(card):
            os.remove(card)
        subprocess.run(['mkfs.fat', '-C', card, '8192'], check=True, capture_output=True)
        # Paced, so that the signal lands at a random moment of the loop: inside a card transfer as
        # often as not.
        with Board([cards.firmware, '--flash=' + base, '--rt', '--sd-image=' + card], timeout=30,
                   cwd=cards.dir) as board:
            board.read_until(b'looping\r\n')
            time.sleep(rng.uniform(0, 0.05))
            board.proc.send_signal(getattr(signal, ('SIGTERM', 'SIGINT', 'SIGHUP')[n % 3]))
            status = board.wait()
        check(status == 0, how + ': the board leaves with status 0', str(status))
        r = subprocess.run(['fsck.fat', '-n', card], capture_output=True)
        check(r.returncode == 0, how + ': the card is clean', r.stdout.decode(errors='replace')[-600:])
        check_files(how, lambda name: mtools('mtype', '-i', card, '::' + name))
    cards.close()
drive.finish()
