# The error numbers of files on the drive (they differ from CPython's in places).
import os

def err(f, *args):
    try:
        f(*args)
        return 'ok'
    except OSError as e:
        return e.args
    except Exception as e:
        return type(e).__name__ + ': ' + str(e)

os.mkdir('/e')
os.chdir('/e')
with open('file', 'w') as f:
    f.write('12345')
os.mkdir('dir')
os.mkdir('full')
open('full/x', 'w').close()

print(err(open, 'missing'), err(open, 'missing', 'rb'))
print(err(open, 'file', 'x'))
for mode in ('r', 'r+', 'w', 'x', 'a'):
    print(mode, err(open, 'dir', mode))
for mode in ('', 'b', 'rw', 'r++', 'rbt', 'rU', 'wq'):
    print(repr(mode), err(open, 'file', mode))
print(err(os.remove, 'dir'), err(os.rmdir, 'file'), err(os.rmdir, 'full'), err(os.remove, 'missing'))
print(err(os.rename, 'file', 'dir'), sorted(os.listdir()))
print(err(os.mkdir, 'dir'), err(os.mkdir, '/'), err(os.chdir, 'nowhere'), os.getcwd())
os.chdir('/e')
f = open('file', 'rb')
print(f.read(2), err(f.seek, -1), err(f.seek, -100, 1), f.tell(), err(f.seek, -6, 2), f.tell())
print(f.seek(0, 3), f.tell())
f.close()
f.close()
print(err(f.read), err(f.write, b'x'), err(f.flush))
with open('file') as f:
    print(type(f).__name__, str(f).startswith('<io.TextIOWrapper 0x'))
with open('file', 'rb') as f:
    print(type(f).__name__, str(f).startswith('<io.FileIO 0x'))
print(err(open, '/'), err(os.remove, '/'), err(os.stat, '/nomount/x'))
