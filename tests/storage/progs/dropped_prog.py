# A file a function writes and drops without closing it: once a collection has found it, its data
# reaches the device, on the internal drive and on a volume over a block device written in Python,
# whose writes the collection itself cannot make. Also a file whose close() failed, dropped once
# the device works again.
import gc
import os
import storage


class RAMDisk:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.fail = False

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        if self.fail:
            return -5
        self.data[n * 512:n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        return len(self.data) // 512 if op == 4 else None


disk = RAMDisk(128)
storage.VfsFat.mkfs(disk)
os.mkdir('/ram')
storage.mount(storage.VfsFat(disk), '/ram')


def write(path, text):
    f = open(path, 'w')
    f.write(text)


for path in ('/dropped.txt', '/ram/dropped.txt'):
    write(path, 'kept line\n')
    gc.collect()
    print(path, os.stat(path)[6], repr(open(path).read()))

# Several at once, in one collection.
for i in range(5):
    write('/ram/many%d.txt' % i, 'file %d\n' % i)
gc.collect()
print([open('/ram/many%d.txt' % i).read() for i in range(5)])

# A close that fails leaves the file open; dropped later, it is closed then.
f = open('/ram/retry.txt', 'w')
f.write('second try\n')
disk.fail = True
try:
    f.close()
except OSError as e:
    print('close failed', e.errno)
disk.fail = False
f = None
gc.collect()
print(repr(open('/ram/retry.txt').read()))
