# Files left open when a run ends, written out at its end: on the internal drive, on a volume whose
# Python device keeps its blocks in a file of the internal drive, and a file dropped and put off by
# an automatic collection just before an exception ends the run. Each run reads back what the run
# before left, then leaves its own (the mode is the first line of /mode.txt: end, raise).
import os
import storage


class FileDisk:
    def __init__(self, path, blocks):
        try:
            self.f = open(path, 'r+b')
        except OSError:
            self.f = open(path, 'w+b')
            self.f.write(bytes(blocks * 512))
        self.blocks = blocks

    def readblocks(self, n, buf):
        self.f.seek(n * 512)
        self.f.readinto(buf)

    def writeblocks(self, n, buf):
        self.f.seek(n * 512)
        self.f.write(buf)

    def ioctl(self, op, arg):
        return self.blocks if op == 4 else None


def text(name, run):
    return ('%s of run %d\n' % (name, run)) * 40


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError as e:
        return 'OSError %d' % e.errno


run = len([n for n in os.listdir('/') if n.startswith('held')])
fresh = 'disk.img' not in os.listdir('/')
disk = FileDisk('/disk.img', 128)
if fresh:
    storage.VfsFat.mkfs(disk)
if 'img' not in os.listdir('/'):
    os.mkdir('/img')
storage.mount(storage.VfsFat(disk), '/img')
for k in range(run):
    print(k, read('/held%d.txt' % k) == text('held', k), read('/img/inner%d.txt' % k) == text('inner', k),
          read('/dropped%d.txt' % k) == text('dropped', k))
mode = read('/mode.txt').split()[0]
held = open('/held%d.txt' % run, 'w')
held.write(text('held', run))
inner = open('/img/inner%d.txt' % run, 'w')
inner.write(text('inner', run))


def drop():
    f = open('/dropped%d.txt' % run, 'w')
    f.write(text('dropped', run))


drop()
print('left', run)
if mode == 'raise':
    # More than the heap can give: the collection made on the way finds the dropped file and puts
    # its close off, and the run ends with the exception before anything else runs.
    drop_more = bytearray(1 << 22)
