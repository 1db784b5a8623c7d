# bitmaptools.readinto from a file: big-endian 16-bit rows read bottom row first, then a read past
# the end of the file.
import displayio, bitmaptools

with open('bitmap_data/rows.bin', 'rb') as f:
    b = displayio.Bitmap(5, 3, 65536)
    bitmaptools.readinto(b, f, 16, 2, False, True, True)
    for y in range(3):
        print(' '.join('%04x' % b[x, y] for x in range(5)))
with open('bitmap_data/rows.bin', 'rb') as f:
    mono = displayio.Bitmap(80, 4, 2)
    try:
        bitmaptools.readinto(mono, f, 1, reverse_pixels_in_element=True)
    except EOFError as e:
        print('EOFError', e.args)
    # Three rows of ten bytes came in before the file ended; the fourth is as it was.
    print([sum(mono[x, y] for x in range(80)) for y in range(4)])
    print(mono[7, 0], mono[6, 0], mono[15, 0], mono[14, 0])
