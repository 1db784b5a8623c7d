# The power-cut workload: stages of file work, each ended by a sync and a line on the console.
# test_kill.py keeps the same table of what each stage leaves on the drive.
import os

def content(size, step):
    return bytes((i * step + size) & 255 for i in range(size))

def write(name, data, mode='wb'):
    with open(name, mode) as f:
        f.write(data)

write('/a1.bin', content(3000, 7))
write('/a2.bin', bytes(700))
os.mkdir('/d')
write('/d/a3.bin', content(5000, 13))
os.sync()
print('synced 1')
write('/b1.bin', content(4000, 17))
write('/d/b2.bin', content(1200, 19))
write('/a1.bin', b'appended after the sync', 'ab')
os.sync()
print('synced 2')
write('/a2.bin', content(2100, 23))
os.remove('/d/b2.bin')
write('/d/c1.bin', content(600, 29))
write('/d/very_long_name.bin', content(900, 31))
os.sync()
print('synced 3')
# Pages that hold no run of equal bytes: their copies carry no tag.
write('/big.bin', content(12288, 3))
os.sync()
print('synced 4')
with open('/big.bin', 'r+b') as f:
    f.seek(5000)
    f.write(content(300, 5))
os.sync()
print('synced 5')
