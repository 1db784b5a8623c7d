# Until killed: rewrites one of three files, appends a line to a log and syncs, round after round,
# saying each round on the console once it is synced. once.bin is written before the loop only.
import os

def content(r):
    return b'round %d\n' % r + bytes((i * 7 + r) & 255 for i in range(900 + 700 * (r % 4)))

def write(name, data, mode='wb'):
    with open(name, mode) as f:
        f.write(data)

write('/once.bin', content(-1))
os.sync()
print('start')
r = 0
while True:
    write('/f%d.bin' % (r % 3), content(r))
    write('/log.txt', b'%d\n' % r, 'ab')
    os.sync()
    print(r)
    r += 1
