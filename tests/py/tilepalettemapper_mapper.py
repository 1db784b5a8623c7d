# tilepalettemapper: binding to a grid, the subscript's positions, rows and errors, iteration, and
# the pixels a grid draws through the mapper.
import displayio
import tilepalettemapper
from display_check import check, delitem, setitem

TPM = tilepalettemapper.TilePaletteMapper
p = displayio.Palette(4)
for i, rgb in enumerate((0x000000, 0xFF0000, 0x00FF00, 0x0000FF)):
    p[i] = rgb

print('-- construction')
check(lambda: TPM(p))
check(lambda: TPM(None, 4))
check(lambda: TPM(displayio.Bitmap(2, 2, 2), 4))
m = TPM(p, 4)
print(m.width, m.height, m.tilegrid, m.pixel_shader is p, len(m), list(m))
check(lambda: m[0])
check(lambda: m[0, 0])
check(lambda: setattr(m, 'width', 3))


# A mapper of a class made in Python is not the mapper type itself: a grid refuses it as a shader,
# in the constructor and in the setter, and it stays unbound.
class Mapper(TPM):
    pass


sub = Mapper(p, 4)
check(lambda: displayio.TileGrid(displayio.Bitmap(4, 4, 4), pixel_shader=sub, width=2, height=2, tile_width=2,
                                 tile_height=2))
g = displayio.TileGrid(displayio.Bitmap(4, 4, 4), pixel_shader=p)
check(lambda: setattr(g, 'pixel_shader', sub))
print(g.pixel_shader is p, sub.tilegrid, sub.width)

print('-- bound to a 4 x 3 grid')
b = displayio.Bitmap(8, 6, 4)
grid = displayio.TileGrid(b, pixel_shader=m, width=4, height=3, tile_width=2, tile_height=2)
print(m.width, m.height, m.tilegrid is grid, len(m))
print(m[5], m[1, 1], m[3, 2], m[11])
m[1, 1] = [3, 2]
print(m[5])
for index in (12, (4, 0), (0, 3), -1, (-1, 0), (65537, 1), 65536 * 4 + 1):
    check(lambda: m[index])
check(lambda: m[1:2])
check(lambda: m['a'])
check(lambda: m[(1, 2, 3)])
check(lambda: m[(1.5, 0)])
check(lambda: setitem(m, 0, [0, 1, 2, 3, 0]))
check(lambda: setitem(m, 0, [4]))
check(lambda: setitem(m, 0, [1, 9]))
check(lambda: setitem(m, 0, [1, 'x']))
print(m[0])
check(lambda: setitem(m, 0, None))
check(lambda: delitem(m, 0))
check(lambda: setitem(m, 0, 'ab'))
check(lambda: setitem(m, 0, 2))
m[0] = (2, 2)
print(m[0], m[0, 0])
print(len(list(m)), list(m)[4:6])
check(lambda: displayio.TileGrid(b, pixel_shader=m))
other = displayio.TileGrid(b, pixel_shader=p)
check(lambda: setattr(other, 'pixel_shader', m))
print(other.pixel_shader is m)

print('-- converter rows')
c = displayio.ColorConverter()
n = TPM(c, 3)
displayio.TileGrid(b, pixel_shader=n, width=2, height=1, tile_width=4, tile_height=6)
print(n[0], n[1])
n[1] = [16777215, 5]
print(n[1])
check(lambda: setitem(n, 1, [16777216]))

try:
    import _memdisplay
except ImportError:
    _memdisplay = None

print('-- drawing')
if _memdisplay is None:
    print('no memory display here')
else:
    # A 2 x 1 grid of 1-pixel tiles showing bitmap values 0..3 and 2; each tile maps them anew.
    src = displayio.Bitmap(4, 1, 4)
    for i in range(4):
        src[i] = i
    q = TPM(p, 3)
    t = displayio.TileGrid(src, pixel_shader=q, width=4, height=1, tile_width=1, tile_height=1)
    for i in range(4):
        t[i] = i
    d = _memdisplay.MemoryDisplay(4, 1, color_depth=16)
    g = displayio.Group()
    g.append(t)
    d.root_group = g
    d.refresh()
    print(d.frame.hex())
    q[2] = [0, 0, 0]
    q[1] = [0, 0, 1]
    print(d.refresh(), d.frame.hex())
