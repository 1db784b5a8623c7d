# A RAM disk in Python under VfsFat, the block-device results, and the storage module's mounts
# and write protection.
import os
import storage

def err(f, *args, **kw):
    try:
        r = f(*args, **kw)
        return 'ok' if r is None else r
    except Exception as e:
        return '%s%r' % (type(e).__name__, e.args)

class RAMDisk:
    def __init__(self, blocks, log=None):
        self.data = bytearray(blocks * 512)
        self.blocks = blocks
        self.log = log
        self.read_answer = None
        self.init_answer = None
    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]
        return self.read_answer
    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf
    def ioctl(self, op, arg):
        if self.log is not None and op != 4:
            self.log.append((op, arg))
        if op == 4:
            return self.blocks
        if op == 1:
            return self.init_answer

# Formatting, mounting and files on the RAM disk.
log = []
disk = RAMDisk(128, log)
storage.VfsFat.mkfs(disk)
vfs = storage.VfsFat(disk)
print(log[:1], type(vfs).__name__, vfs.readonly, repr(vfs.label))
os.mkdir('/ram')
print(err(storage.mount, vfs, '/ram'))
with open('/ram/a.txt', 'w') as f:
    f.write('hello ram')
os.mkdir('/ram/d')
print(os.listdir('/ram'), open('/ram/a.txt').read(), os.stat('/ram/a.txt')[6:])
print(sorted(vfs.ilistdir('/')), list(vfs.ilistdir(b'/')))
st = os.statvfs('/ram')
print(st[0] == st[1] == vfs.statvfs("/")[0], st[2] > 50, st[9])
print(vfs.stat('/'), vfs.stat(''))
vfs.label = 'RAMDISK'
print(vfs.label, err(setattr, vfs, 'label', 'bad*name'))
print(err(vfs.utime, '/a.txt', (1700000000, 0)), vfs.stat('/a.txt')[7])
print(err(vfs.utime, '/a.txt', [1, 1]), err(vfs.utime, '/a.txt', (1,)), err(vfs.utime, '/a.txt', ('x', 1)))
print(err(vfs.chdir, '/d'), vfs.getcwd(), err(vfs.chdir, '/'), vfs.getcwd())
log.clear()
os.sync()
print(log)

# Mounts: places taken, missing or not directories, and the exact-path lookups.
print(err(storage.mount, storage.VfsFat(RAMDisk(64)), '/ram'))
os.mkdir('/ram/sub')
print(err(storage.mount, vfs, '/ram/sub'))
print(err(storage.mount, vfs, '/code.py'), err(storage.mount, vfs, '/nothere'))
print(err(storage.mount, object(), '/ram'))
print(storage.getmount('/ram') is vfs, type(storage.getmount('/')).__name__, err(storage.getmount, '/ram/'))
print(err(storage.umount, b'/ram'), err(storage.umount, '/lib'), err(storage.remount, '/lib'))
os.chdir('/ram')
print(os.getcwd(), os.listdir())
print(err(storage.umount, '/ram'), err(os.listdir, '/ram'), os.getcwd(), err(storage.umount, vfs))

# Write protection: read-only mounts and remounts.
storage.mount(vfs, '/ram', readonly=True)
print(vfs.readonly, err(open, '/ram/a.txt', 'w'), err(os.mkdir, '/ram/x'), err(os.remove, '/ram/a.txt'),
      err(os.rename, '/ram/a.txt', '/ram/b.txt'), err(setattr, vfs, 'label', 'X'), open('/ram/a.txt').read())
print(err(os.utime, '/ram/a.txt', (0, 0)))
storage.remount('/ram', False)
print(vfs.readonly, err(os.mkdir, '/ram/x'))
storage.remount('/ram', True, disable_concurrent_write_protection=True)
print(vfs.readonly, err(os.mkdir, '/ram/y'))
storage.remount('/', readonly=True)
print(storage.getmount('/').readonly, err(open, '/new.txt', 'w'), err(open, '/code.py', 'r+'))
storage.remount('/', False)
print(storage.getmount('/').readonly, err(os.remove, '/ram/x'), sorted(os.listdir('/ram')))
storage.umount('/ram')

# An unformatted device, and the answers of a device's own methods.
blank = storage.VfsFat(RAMDisk(128))
print(err(blank.mount, True, False), blank.readonly, err(blank.mount, False, True), repr(blank.label))
for answer in (True, None, False, 1, -19, 'x'):
    d = RAMDisk(128)
    storage.VfsFat.mkfs(d)
    d.read_answer = answer
    print(repr(answer), err(lambda: storage.VfsFat(d).statvfs("/")[9]))
for answer in (None, 0, 1, True, False):
    d = RAMDisk(128)
    storage.VfsFat.mkfs(d)
    d.init_answer = answer
    print(repr(answer), err(lambda: storage.VfsFat(d).stat('/x')))

class ReadOnlyDisk:
    def __init__(self, data):
        self.data = data
        self.synced = 0
    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]
    def count(self):
        return len(self.data) // 512
    def sync(self):
        self.synced += 1

ro = ReadOnlyDisk(bytes(disk.data))
rvfs = storage.VfsFat(ro)
os.mkdir('/ro')
storage.mount(rvfs, '/ro')
print(open('/ro/a.txt').read(), err(os.mkdir, '/ro/new'))
os.sync()
print(ro.synced)
print(err(storage.VfsFat, object()), err(storage.VfsFat), err(storage.VfsFat, ro, ro))
print(err(storage.erase_filesystem, extended=1), err(storage.erase_filesystem, 1))
print(err(storage.disable_usb_drive), err(storage.enable_usb_drive))

# Months written elsewhere as 0 or 13 to 15 are taken as the nearest month.
at = disk.data.find(b'A       TXT')
for month in (0, 13, 15):
    date = disk.data[at + 24] | disk.data[at + 25] << 8
    date = (date & ~0x1E0) | month << 5
    disk.data[at + 24] = date & 255
    disk.data[at + 25] = date >> 8
    print(month, storage.VfsFat(disk).stat('/a.txt')[8])

# A file outlives its volume's unmount and the last other reference to the volume: the volume stays
# as it was (unmounting changes nothing of it), so the file goes on writing into the disk.
import gc
disk = vfs = blank = d = rvfs = ro = None
gc.collect()
keep = RAMDisk(128)
storage.VfsFat.mkfs(keep)
vol = storage.VfsFat(keep)
os.mkdir('/gone')
storage.mount(vol, '/gone')
f = open('/gone/k.txt', 'w')
f.write('kept')
storage.umount('/gone')
vol = None
gc.collect()
junk = [bytearray(64) for i in range(500)]
print(err(f.write, ' still'), err(f.flush), f.tell(), err(f.close))
junk = None
print(storage.VfsFat(keep).stat('/k.txt')[6], err(lambda: open('/gone/k.txt')))
