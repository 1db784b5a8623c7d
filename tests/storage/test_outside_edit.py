# Another program (mtools) writes the flash file while the board runs. Nothing is lost without a
# word: once the board writes again, or when it leaves, the file stays as that program made it,
# the board's own drive goes to FLASH.board beside it, and the board says so in one line. A board
# whose file nobody touched makes no such file.
import os
import sys

import drive
from drive import Board, check

drives = drive.Drives(sys.argv[1])
PROGRAM = b'''import sys
print('ready')
sys.stdin.read(1)
with open('/board.txt', 'w') as f:
    f.write('board text\\n' * 50)
print('wrote')
'''
BOARD_TEXT = b'board text\n' * 50
EDIT = b'from mtools\n' * 100

for n, when in enumerate(('before the board writes', 'when the board leaves', 'never')):
    flash = drives.first_boot('live%d.bin' % n)
    board_file = flash + '.board'
    drive.put(flash, PROGRAM, '/code.py')
    with Board([drives.firmware, '--flash=' + flash, '--no-rt'], timeout=30, cwd=drives.dir) as board:
        board.read_until(b'ready\r\n')
        if when == 'before the board writes':
            drive.put(flash, EDIT, '/edit.txt')
            board.send(b'x')
            board.read_until(b'wrote\r\n')
        else:
            board.send(b'x')
            board.read_until(b'Press any key')
            if when == 'when the board leaves':
                drive.put(flash, EDIT, '/edit.txt')
        board.close_input()
        status = board.wait()
        log = board.log.decode('utf-8', 'replace')
    check(status == 0, when + ': the board leaves as it does', log)
    said = [line for line in log.splitlines() if 'changed by another program' in line]
    if when == 'never':
        check(said == [] and not os.path.exists(board_file), 'untouched: no word and no file of its own', log)
        check(drive.get(flash, '/board.txt') == BOARD_TEXT, 'untouched: the board wrote its file')
        drive.check_clean(flash, when)
        continue
    check(len(said) == 1, when + ': the board says so in one line', log)
    check(drive.get(flash, '/edit.txt') == EDIT, when + ': the edit is in the flash file')
    drive.check_clean(flash, when + ', the flash file')
    check(drive.get(board_file, '/board.txt') == BOARD_TEXT, when + ': the board\'s file is in its own drive')
    names = drive.mtools('mdir', board_file, '-b', '::').decode()
    check('EDIT.TXT' not in names.upper(), when + ': the board\'s drive is its own view', names)
    drive.check_clean(board_file, when + ', the board\'s own drive')
drives.close()
drive.finish()
