# The os module: absolute paths and the current directory, the virtual root, mount points, random
# bytes and the system names.
import os
import storage

def err(f, *args):
    try:
        r = f(*args)
        return 'ok' if r is None else r
    except Exception as e:
        return '%s%r' % (type(e).__name__, e.args)

class RAMDisk:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]
    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf
    def ioctl(self, op, arg):
        return len(self.data) // 512 if op == 4 else None

print(os.getcwd(), sorted(os.listdir()), sorted(os.listdir(b'/')))
os.mkdir('/a')
os.mkdir('/a/c')
for path in ('/a/b/../c', 'lib/', 'x/..', '/..', '/a/../..', '/a/./c', '/a/c/..', '/a//c/..', 'c'):
    print(repr(path), err(os.chdir, path), os.getcwd())
os.chdir('/')
print(err(os.chdir, 'nowhere'), os.getcwd(), err(os.listdir))
os.chdir('/')
print(os.stat('/'), os.stat('/sd/placeholder.txt')[6], os.stat(b'/sd/placeholder.txt')[6], err(os.stat, 5))
st = os.statvfs('/')
print(len(st), st[0] == st[1], st[9], os.statvfs('/lib') == st)
print(err(os.mkdir, '/'), err(os.mkdir, '/lib'), err(os.remove, '/'), err(os.rmdir, '/'), err(os.utime, '/', (0, 0)))

# A RAM disk at /sd hides the drive's /sd.
print(os.stat('/sd/placeholder.txt')[6])
ram = storage.VfsFat
disk = RAMDisk(128)
ram.mkfs(disk)
vfs = ram(disk)
storage.mount(vfs, '/sd')
with open('/sd/a', 'w') as f:
    f.write('on the card')
print(err(os.stat, '/sd/placeholder.txt'), os.listdir('/sd'), err(os.mkdir, '/sd'), err(os.mkdir, '/sd/'))
print(err(os.rename, '/sd/a', '/b'), err(os.rename, '/code.py', '/sd/code.py'))
os.chdir('/sd')
print(os.getcwd(), os.listdir(), open('a').read(), err(os.rename, 'a', 'b'), os.listdir('/sd'))
print(err(os.chdir, '/sdx'), err(os.listdir, '/'), 'sd' in os.listdir('/'))
os.chdir('/')
storage.umount('/sd')
print(os.stat('/sd/placeholder.txt')[6], os.listdir('/sd'))

# Random bytes and the system's names.
print(os.urandom(0), len(os.urandom(33)), os.urandom(8) != os.urandom(8), err(os.urandom, -1),
      err(os.urandom, 'x'))
u = os.uname()
print(u.sysname, u.nodename, u.release, u.version, u.machine, u[0] == u.sysname, len(u))
print(os.getenv('NOTHING'), os.getenv('NOTHING', 3), os.getenv(key='NOTHING', default='d'), err(os.getenv))

# A mount recorded with a trailing slash, and the drive taken away from "/".
os.mkdir('/t')
storage.mount(vfs, '/t/')
print(err(os.stat, '/t/a'), os.stat('/t//b')[6], os.listdir('/t//'))
storage.umount(vfs)
drv = storage.getmount('/')
storage.umount('/')
print(err(open, '/x'), err(os.listdir, '/'), err(os.chdir, '/'), os.statvfs('/'), os.stat('/'))
storage.mount(drv, '/')
print(os.stat('/sd/placeholder.txt')[6])
storage.umount('/')
print(err(storage.remount, '/x'), err(storage.remount, '/'))
storage.mount(drv, '/')

# A NUL inside a path would name another file than it says.
print(err(os.mkdir, 'a\x00b'), err(open, 'x\x00y', 'w'), err(open, '/code.py', 'r\x00'), err(os.stat, b'/c\x00'),
      err(storage.getmount, '/\x00'))
