# Files and the os calls: run by CPython in a folder of its own and by the board on its drive,
# it must print the same (and leave the same files).
import os

os.mkdir('work')
os.chdir('work')
print(os.getcwd().endswith('work'))

# Modes, text and bytes.
with open('t.txt', 'w') as f:
    print(f.write('line one\nline two\n'), f.write('third'))
with open('t.txt') as f:
    print(repr(f.read()))
with open('t.txt', 'a') as f:
    f.write(' appended\n')
with open('t.txt', 'r') as f:
    print(repr(f.readline()), repr(f.readline()), repr(f.readline()), repr(f.readline()))
with open('t.txt') as f:
    print([line for line in f])
with open('t.txt', 'rt') as f:
    print(f.readlines())
with open('b.bin', 'wb') as f:
    f.write(bytes(range(256)) * 40)
with open('b.bin', 'rb') as f:
    print(f.read(5), f.tell())
    print(f.seek(1000), f.read(3))
    print(f.seek(-10, 2), f.read())
    print(f.seek(-20, 1), f.tell(), f.read(4))
    print(f.seek(0, 2), f.tell(), f.read(4))
with open('b.bin', 'r+b') as f:
    f.seek(3)
    f.write(b'XYZ')
    f.seek(0)
    print(f.read(8))
    f.seek(0, 2)
    f.write(b'tail')
    print(f.tell())
with open('b.bin', 'a+b') as f:
    print(f.tell())
    f.write(b'!')
    f.seek(0)
    print(f.read(4))
with open('b.bin', 'rb') as f:
    data = f.read()
    print(len(data), data[-6:])
buf = bytearray(7)
with open('b.bin', 'rb') as f:
    print(f.readinto(buf), buf)

# Truncation by w, creation by x, empty files.
with open('t.txt', 'w') as f:
    pass
print(os.stat('t.txt')[6])
with open('new.txt', 'x') as f:
    f.write('made by x')
with open('new.txt', 'rb') as f:
    print(f.read())
with open('w+.txt', 'w+') as f:
    f.write('hello')
    f.seek(0)
    print(f.read())

# A large file across clusters, read back in odd chunks.
with open('big.bin', 'wb') as f:
    for i in range(70):
        f.write(bytes([i]) * 997)
with open('big.bin', 'rb') as f:
    total = 0
    chunks = 0
    while True:
        c = f.read(4099)
        if not c:
            break
        total += sum(c)
        chunks += 1
    print(total, chunks)

# The os calls.
os.mkdir('sub')
os.mkdir('sub/deeper')
with open('sub/deeper/f.txt', 'w') as f:
    f.write('deep')
print(sorted(os.listdir()), sorted(os.listdir('sub')))
print(os.stat('sub')[0] & 0x4000 != 0, os.stat('big.bin')[0] & 0x8000 != 0, os.stat('big.bin')[6])
os.rename('new.txt', 'renamed.txt')
os.rename('sub/deeper/f.txt', 'sub/f2.txt')
print(sorted(os.listdir()), sorted(os.listdir('sub')), os.listdir('sub/deeper'))
os.rmdir('sub/deeper')
os.remove('w+.txt')
os.unlink('t.txt')
print(sorted(os.listdir()))
os.chdir('sub')
with open('../renamed.txt') as f:
    print(f.read())
with open('in_sub.txt', 'w') as f:
    f.write('in sub')
os.chdir('..')
print(sorted(os.listdir('sub')))
print(os.sep, len(os.urandom(16)), os.getenv('NO_SUCH_SETTING_HOPEFULLY'), os.getenv('NO_SUCH_SETTING_HOPEFULLY', 3))
