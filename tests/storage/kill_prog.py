# The power-cut workload: files written, synced, and more files written.
import os

def write(name, size, step):
    with open(name, 'wb') as f:
        f.write(bytes((i * step + size) & 255 for i in range(size)))

write('/a1.bin', 3000, 7)
write('/a2.bin', 700, 11)
os.mkdir('/d')
write('/d/a3.bin', 5000, 13)
os.sync()
print('synced')
write('/b1.bin', 4000, 17)
write('/d/b2.bin', 1200, 19)
with open('/a1.bin', 'ab') as f:
    f.write(b'appended after the sync')
print('done')
