# The same loop on an SD card mounted at /sd: files left open while small ones are rewritten, until
# the board is left from outside.
import board, os, sdcardio, storage


def text(name, i):
    return ('%s %d\n' % (name, i)) * (40 + i % 50)


sd = sdcardio.SDCard(board.SPI(), board.SD_CS)
storage.mount(storage.VfsFat(sd), '/sd')
held = open('/sd/held.txt', 'w')
held.write(text('held', 0))
log = open('/sd/log.txt', 'a')
i = 0
while True:
    name = '/sd/f%d.txt' % (i % 3)
    with open(name, 'w') as f:
        f.write(text(name, i))
    log.write('%d\n' % i)
    i += 1
    if i == 30:
        print('looping')
