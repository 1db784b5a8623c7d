# Leaves files open while it rewrites small ones in a loop, until the board is left from outside:
# on the internal drive, or on an SD card at /sd when the board has one.
try:
    import board, sdcardio, storage
    storage.mount(storage.VfsFat(sdcardio.SDCard(board.SPI(), board.SD_CS)), '/sd')
    ROOT = '/sd'
except (AttributeError, OSError):
    ROOT = ''


def text(name, i):
    return ('%s %d\n' % (name, i)) * (40 + i % 50)


held = open(ROOT + '/held.txt', 'w')
held.write(text('held', 0))
log = open(ROOT + '/log.txt', 'a')
i = 0
while True:
    name = '/f%d.txt' % (i % 3)
    with open(ROOT + name, 'w') as f:
        f.write(text(name, i))
    log.write('%d\n' % i)
    i += 1
    if i == 30:
        print('looping')
