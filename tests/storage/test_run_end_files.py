# At the end of a run every file still open is written out, at a normal end and after an exception:
# on the internal drive, on a volume over a block device written in Python whose blocks are in a
# file of the internal drive (whose own file closes after the volume's), and a dropped file whose
# close a collection put off just before the run ended. Then dropped files by the dozen: more than
# one collection's share of them, on several Python-device volumes, and a collection made inside
# one device's own writeblocks; each is closed with its data once Python code may run again.
import os
import sys

import drive
from drive import check

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'progs')
drives = drive.Drives(sys.argv[1])
flash = drives.first_boot('runs.bin')
with open(os.path.join(here, 'run_end_files_prog.py'), 'rb') as f:
    drive.put(flash, f.read(), '/code.py')
outputs = []
for mode in ('end', 'raise', 'end', 'end'):
    drive.put(flash, mode.encode() + b'\n', '/mode.txt')
    status, out, log = drives.run(flash)
    outputs.append(out)
check(outputs[-1].startswith('0 True True True\n1 True True True\n2 True True True\nleft 3\n'),
      'every file left open by the runs before holds its text', '\n'.join(outputs))
check('MemoryError' in outputs[1], 'the second run ends with the exception', outputs[1])
drive.check_clean(flash, 'after the runs')
image = drives.path('inner.img')
with open(image, 'wb') as f:
    f.write(drive.get(flash, '/disk.img'))
clean = drive.fsck(image, '-n')
check(clean[0] == 0, 'the volume in the file is clean', clean[1])

MANY = drive.FAILS + '''
import gc, os, storage
class RAMDisk:
    # Only the blocks written are kept.
    def __init__(self, blocks):
        self.blocks = {}
        self.count = blocks
        self.collect = False
    def readblocks(self, n, buf):
        for k in range(len(buf) // 512):
            buf[k * 512:(k + 1) * 512] = self.blocks.get(n + k, bytes(512))
    def writeblocks(self, n, buf):
        for k in range(len(buf) // 512):
            self.blocks[n + k] = bytes(buf[k * 512:(k + 1) * 512])
        if self.collect:
            self.collect = False
            gc.collect()
    def ioctl(self, op, arg):
        return self.count if op == 4 else None
disks = []
for v in range(4):
    d = RAMDisk(128)
    storage.VfsFat.mkfs(d)
    os.mkdir('/v%d' % v)
    storage.mount(storage.VfsFat(d), '/v%d' % v)
    disks.append(d)
def name(i):
    return '/v%d/f%d.txt' % (i // 8, i)
def text(i):
    return ('file %d\\n' % i) * 60
def drop(n):
    for i in range(n):
        f = open(name(i), 'w')
        f.write(text(i))
def whole(n):
    return sum(open(name(i)).read() == text(i) for i in range(n))
gc.disable()
drop(30)
gc.enable()
gc.collect()
print('one collection', whole(30))
for i in range(30):
    os.remove(name(i))
gc.collect()
gc.disable()
drop(19)
gc.enable()
disks[3].collect = True
with open('/v3/trigger.txt', 'w') as f:
    f.write('x' * 600)
print('inside writeblocks', whole(19))
'''
status, out, log = drives.run_program(drives.first_boot('many.bin'), MANY.encode())
check(out == 'one collection 30\ninside writeblocks 19\n', 'every dropped file is closed with its data', out + log)
drives.close()
drive.finish()
