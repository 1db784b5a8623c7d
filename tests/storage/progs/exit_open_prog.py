# Leaves files open while it rewrites small ones in a loop, until the board is left from outside.
def text(name, i):
    return ('%s %d\n' % (name, i)) * (40 + i % 50)

held = open('/held.txt', 'w')
held.write(text('held', 0))
log = open('/log.txt', 'a')
i = 0
while True:
    name = '/f%d.txt' % (i % 3)
    with open(name, 'w') as f:
        f.write(text(name, i))
    log.write('%d\n' % i)
    i += 1
    if i == 30:
        print('looping')
