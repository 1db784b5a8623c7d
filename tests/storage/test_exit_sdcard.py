# The test board left from outside while its program has files open on an SD card, the card busy
# with the program's transfers: the files are synced once the transfer under way is over, so the
# card's image is fsck.fat-clean and each file holds what the program last wrote to it.
#
#     test_exit_sdcard.py TEST_BOARD [--rounds N]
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

rounds = int(sys.argv[sys.argv.index('--rounds') + 1]) if '--rounds' in sys.argv else 6
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'progs')
drives = drive.Drives(sys.argv[1])
base = drives.first_boot('base.bin')
with open(os.path.join(here, 'exit_sdcard_prog.py'), 'rb') as f:
    drive.put(base, f.read(), '/code.py')


def text(name, i):
    return (('%s %d\n' % (name, i)) * (40 + i % 50)).encode()


rng = random.Random(5)
for n in range(rounds):
    how = ('SIGTERM', 'SIGINT', 'SIGHUP')[n % 3]
    card = drives.path('card.img')
    if os.path.exists(card):
        os.remove(card)
    subprocess.run(['mkfs.fat', '-C', card, '8192'], check=True, capture_output=True)
    with Board([drives.firmware, '--flash=' + base, '--rt', '--sd-image=' + card], timeout=30,
               cwd=drives.dir) as board:
        board.read_until(b'looping\r\n')
        # At a random moment of the loop: inside a card transfer as often as not.
        time.sleep(rng.uniform(0, 0.05))
        board.proc.send_signal(getattr(signal, how))
        status = board.wait()
    round_name = '%s round %d' % (how, n)
    check(status == 0, round_name + ': the board leaves with status 0', str(status))
    r = subprocess.run(['fsck.fat', '-n', card], capture_output=True)
    check(r.returncode == 0, round_name + ': the card is clean', r.stdout.decode(errors='replace')[-600:])
    check(mtools('mtype', '-i', card, '::held.txt') == text('held', 0), round_name + ': the held file keeps its text')
    lines = mtools('mtype', '-i', card, '::log.txt').decode()
    check(re.fullmatch(r'(\d+\n)+', lines) is not None and lines.split() == [str(k) for k in range(len(lines.split()))],
          round_name + ': the log holds every line written', lines[-200:])
    last = len(lines.split())
    for k in range(3):
        got = mtools('mtype', '-i', card, '::f%d.txt' % k)
        sane = [text('/sd/f%d.txt' % k, i) for i in range(k, last + 1, 3)] + [b'']
        check(got in sane, round_name + ': f%d.txt holds one whole version' % k, repr(got[:80]))
drives.close()
drive.finish()
