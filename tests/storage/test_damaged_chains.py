# Damaged chains on the internal drive, written into the image with the board off: a file whose
# chain loops (or whose size no chain can hold) and a directory whose chain loops. A seek past the
# damage is EIO and keeps the position; a walk of the directory is EIO, not a full directory.
import os
import sys
import tempfile

import drive
import fatdir
from drive import check

PROGRAM = ("import os\n" + drive.FAILS + """
for name, mode in (('/loop.bin', 'rb'), ('/loop.bin', 'r+b'), ('/huge.bin', 'rb')):
    with open(name, mode) as f:
        print(f.tell(), f.seek(0, 1))
        fails(lambda: f.seek(100))
        fails(lambda: f.seek(600000))
        print(f.tell())
fails(lambda: open('/huge.bin', 'ab'))
fails(lambda: open('/full/new.txt', 'w'))
fails(lambda: os.listdir('/full'))
fails(lambda: os.stat('/full/none.txt'))
print(open('/full/F0.TXT').read())
""").encode()

board = drive.Drives(sys.argv[1])
flash = board.first_boot()
vol = fatdir.Volume(flash)
with tempfile.TemporaryDirectory() as tmp:
    data = os.path.join(tmp, 'data.bin')
    with open(data, 'wb') as f:
        f.write(bytes(range(256)) * 12)
    for name in ('loop.bin', 'huge.bin'):
        drive.mtools('mcopy', flash, data, '::' + name)
    # Fill the directory's first cluster: "." and ".." and short names.
    files = []
    for i in range(vol.spc * vol.bps // 32 - 2):
        files.append(os.path.join(tmp, 'F%d.TXT' % i))
        with open(files[-1], 'w') as f:
            f.write('file %d' % i)
    drive.mtools('mmd', flash, '::full')
    drive.mtools('mcopy', flash, *files, '::full/')
vol = fatdir.Volume(flash)
first, at = vol.find('LOOP    BIN')
vol.set_link(vol.chain(first)[-1], first)
vol.set_size(at, 1 << 20)
vol.set_size(vol.find('HUGE    BIN')[1], 0xFFFFFFFF)
full = vol.find('FULL       ')[0]
check(len(vol.chain(full)) == 1, 'the directory fills one cluster', str(vol.chain(full)))
vol.set_link(full, full)
vol.save()

rc, out, err = board.run_program(flash, PROGRAM)
eio = 'OSError: [Errno 5] Input/output error'
read_only = '0 0\n%s\n%s\n0\n' % (eio, eio)
want = read_only + '0 0\nok\n%s\n100\n' % eio + read_only + ''.join('%s: %s\n' % (eio, p) for p in ('/huge.bin', '/full/new.txt')) \
    + eio + '\n' + eio + '\nfile 0\n'
check(rc == 0 and out == want, 'each damaged chain is EIO', '--- expected\n%s--- got (status %d)\n%s%s' % (
    want, rc, out, err))
board.close()
drive.finish()
