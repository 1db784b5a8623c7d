# A module whose second sector cannot be read: the import fails with the read error instead of
# running the part before it.
import os
import storage
import sys

class FlakyDisk:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.blocks = blocks
        self.bad = None
    def readblocks(self, n, buf):
        if self.bad is not None and self.bad in range(n, n + len(buf) // 512):
            return -5
        buf[:] = self.data[n * 512:n * 512 + len(buf)]
    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf
    def ioctl(self, op, arg):
        if op == 4:
            return self.blocks

disk = FlakyDisk(128)
storage.VfsFat.mkfs(disk)
os.mkdir('/flaky')
storage.mount(storage.VfsFat(disk), '/flaky')
# Two sectors: the first sets x = 1, the second x = 2.
first = 'x = 1\n' + '#' * (511 - 6) + '\n'
with open('/flaky/cut.py', 'w') as f:
    f.write(first + 'x = 2\n' + '# second sector\n')
os.sync()
second = bytes(disk.data).find(b'x = 2\n# second sector')
print(len(first), second % 512)
sys.path.insert(0, '/flaky')
import cut
print('whole:', cut.x)
del sys.modules['cut']
disk.bad = second // 512
try:
    import cut
    print('imported:', cut.x)
except OSError as e:
    print('OSError', e.args)
print('cut' in sys.modules)
disk.bad = None
import cut
print('again:', cut.x)
