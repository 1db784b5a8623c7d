# First boot of the internal drive on the firmware, judged by mtools, fsck.fat and the raw directory
# entries; a later boot changes nothing; programs written with mtools run and import.
import os
import subprocess
import sys

import drive
import fatdir
from drive import check

board = drive.Drives(sys.argv[1])

# What the board's random source gives first for a seed: the volume serial.
def first_random_word(seed):
    state = (seed + 0x9e3779b97f4a7c15) & (2**64 - 1)
    z = state
    z = ((z ^ (z >> 30)) * 0xbf58476d1ce4e5b9) & (2**64 - 1)
    z = ((z ^ (z >> 27)) * 0x94d049bb133111eb) & (2**64 - 1)
    return (z ^ (z >> 31)) & 0xFFFFFFFF

flash = board.first_boot()
listing = drive.mtools('mdir', flash, '-/', '::').decode()
check('Volume in drive : is TARNWICK' in listing, 'label TARNWICK', listing)
for name, size in (('code.py', 22), ('sd/placeholder.txt', 57), ('settings.toml', 0)):
    data = drive.get(flash, '/' + name)
    check(len(data) == size, '%s holds %d bytes' % (name, size), repr(data))
check(drive.get(flash, '/code.py') == b'print("Hello World!")\n', 'code.py text')
check(drive.get(flash, '/sd/placeholder.txt') == b'SD cards mounted at /sd will hide this file from Python.\n',
      'placeholder text')
drive.check_clean(flash, 'first boot')

vol = fatdir.Volume(flash)
root = {e[0]: e for e in vol.entries()}
check(sorted(root) == sorted(['TARNWICK   ', 'SD         ', 'SETTIN~1TOM', 'CODE    PY ', 'LIB        ', 'BOOT_OUTTXT']),
      'root entries', repr(sorted(root)))
stamps = set()
for e in list(root.values()) + list(vol.entries(root['SD         '][2])) + list(vol.entries(root['LIB        '][2])):
    if e[1] & 0x08:
        continue
    stamps.add(fatdir.stamp(*e[4]))
    stamps.add(fatdir.stamp(*e[5]))
check(stamps == {'2016-09-01 16:43:34'}, 'every stamp 2016-09-01 16:43:34', repr(stamps))
check(vol.volume_id == first_random_word(0x5eed), 'volume serial from the random source',
      '%08x' % vol.volume_id)

# A later boot mounts and changes nothing.
before = drive.sha256(flash)
rc, out, err = board.run(flash)
check(rc == 0 and out == 'Hello World!\n', 'second boot runs code.py', out + err)
check(drive.sha256(flash) == before, 'second boot leaves the file byte-identical')

# The seed decides the image; a missing, empty or all-erased file is a first boot alike.
for name, content in (('empty.bin', b''), ('erased.bin', b'\xff' * (1 << 20))):
    with open(board.path(name), 'wb') as f:
        f.write(content)
    check(drive.sha256(board.first_boot(name)) == before, name + ' gives the same first-boot image')
seeded = board.first_boot('seed7.bin', '--seed=7')
check(drive.sha256(board.first_boot('seed7b.bin', '--seed=7')) == drive.sha256(seeded), 'same seed, same image')
check(fatdir.Volume(seeded).volume_id == first_random_word(7), 'serial follows the seed')

# code.py and /lib modules written with mtools run and import.
drive.put(flash, b'import helper\nprint(helper.twice(21))\nimport sys\nprint(sys.path)\n', '/code.py')
drive.put(flash, b'def twice(x):\n    return 2 * x\n', '/lib/helper.py')
rc, out, err = board.run(flash)
check(rc == 0 and out == "42\n['', '/', '/lib']\n", 'code.py imports from /lib', out + err)
drive.check_clean(flash, 'after mtools writes')

# A volume made by mkfs.fat over the drive's 2040 sectors mounts unchanged.
made = board.path('mkfs.bin')
subprocess.run(['mkfs.fat', '-C', made, '1020', '-n', 'OTHER'], check=True, capture_output=True)
with open(made, 'ab') as f:  # the flash behind the volume: its scratch page, erased
    f.write(b'\xff' * ((1 << 20) - os.path.getsize(made)))
drive.put(made, b'print("mkfs")\n', '/code.py')
rc, out, err = board.run(made)
check(rc == 0 and out == 'mkfs\n', 'a mkfs.fat drive runs its code.py', out + err)
check('Volume in drive : is OTHER' in drive.mtools('mdir', made, '::').decode(), 'and keeps its label')
drive.check_clean(made, 'mkfs.fat drive after the run')

board.close()
drive.finish()
