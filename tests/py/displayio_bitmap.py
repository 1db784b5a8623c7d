# displayio.Bitmap: construction, subscripts, fill, dirty, buffers, deinit and exact messages.
import displayio
from display_check import check, delitem, setitem


print('-- depth follows the value count')
for count in (1, 2, 3, 4, 5, 16, 17, 256, 257, 65536):
    print(count, displayio.Bitmap(2, 2, count).bits_per_value)
check(lambda: displayio.Bitmap(10, 10, 65537))
check(lambda: displayio.Bitmap(10, 10, 0))
check(lambda: displayio.Bitmap(32768, 1, 2))
check(lambda: displayio.Bitmap(1, -1, 2))
check(lambda: displayio.Bitmap(4, 4, 2, 0))
check(lambda: displayio.Bitmap(width=4, height=4, value_count=2))
check(lambda: displayio.Bitmap(4, 4.0, 2))

print('-- values')
b = displayio.Bitmap(4, 4, 3)
b[0] = 3
print(b[0], b.width, b.height, b.bits_per_value)
check(lambda: setitem(b, 1, 4))
b[1] = True
print(b[1])
check(lambda: setitem(b, 1, None))
check(lambda: setitem(b, 1, -1))
one = displayio.Bitmap(4, 4, 1)
one[0] = 1
check(lambda: setitem(one, 0, 2))

print('-- indexes')
c = displayio.Bitmap(3, 2, 65536)
for i in range(6):
    c[i] = i * 1000
print(c[4], c[1, 1], c[[1, 1]], c[(2, 0)])
check(lambda: c[6])
check(lambda: c[-1])
check(lambda: c[3, 0])
check(lambda: c[3, 9])
check(lambda: c[0, 2])
check(lambda: c[0:2])
check(lambda: c[1.5])
check(lambda: c[True])
check(lambda: c[(1,)])
check(lambda: c[1, 2, 3])
check(lambda: c["ab"])
check(lambda: delitem(c, 0))
check(lambda: delitem(c, 99))
z = displayio.Bitmap(0, 5, 2)
check(lambda: z[0])
check(lambda: z.width)

print('-- fill and buffers')
d = displayio.Bitmap(5, 2, 16)
d.fill(9)
print(bytes(memoryview(d)).hex())
check(lambda: d.fill(16))
check(lambda: d.fill(-1))
for w, h, count in ((8, 2, 16), (3, 2, 65536), (10, 2, 16), (10, 3, 2)):
    view = memoryview(displayio.Bitmap(w, h, count))
    print(w, h, count, len(bytes(view)), len(view))
e = displayio.Bitmap(2, 1, 256)
mv = memoryview(e)
mv[1] = 7
print(e[1])
w16 = displayio.Bitmap(2, 1, 65536)
memoryview(w16)[0] = 0x1234
print(hex(w16[0]))

print('-- dirty')
f = displayio.Bitmap(10, 8, 2)
print(f.dirty(), f.dirty(2, 3), f.dirty(5, 5, 2, 2), f.dirty(x1=1, y2=4), f.dirty(-4, -4, -1, -1))
check(lambda: f.dirty(1, 2, 3, 4, 5))
check(lambda: f.dirty(x3=1))

print('-- deinit')
g = displayio.Bitmap(4, 4, 2)
view = memoryview(g)
g.deinit()
check(lambda: g.width)
check(lambda: g.height)
check(lambda: g.bits_per_value)
check(lambda: g.fill(0))
check(lambda: g[0])
check(lambda: setitem(g, 0, 1))
check(lambda: g.dirty())
check(lambda: memoryview(g))
check(lambda: delitem(g, 0))
check(lambda: g.deinit())
view[0] = 255
print(view[0])

print('-- properties are read-only')
check(lambda: setattr(b, 'width', 3))
check(lambda: delattr(b, 'height'))

print('-- subclasses')
class Sub(displayio.Bitmap):
    pass

s = Sub(3, 3, 4)
s[4] = 2
print(s[1, 1], s.width, len(memoryview(s)))
class Early(displayio.Bitmap):
    def __init__(self):
        print(self.width)

check(lambda: Early())
check(lambda: displayio.Bitmap.fill(3, 0))
class EarlyIndex(displayio.Bitmap):
    def __init__(self):
        self[0] = 1

check(lambda: EarlyIndex())

print('-- int indexes of any representation')
b = displayio.Bitmap(4, 2, 4)
b[int('5')] = 3
print(b[5])
check(lambda: b[-(2**30)])
check(lambda: b[2**40])
tg = displayio.TileGrid(b, pixel_shader=displayio.Palette(4), width=2, height=2, tile_width=2, tile_height=2)
check(lambda: tg[-(2**30)])
check(lambda: tg[2**40])
