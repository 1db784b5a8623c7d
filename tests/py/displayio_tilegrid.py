# displayio.TileGrid: construction, tiles and their subscripts, properties and exact messages.
import displayio
from display_check import check, delitem, setitem


b = displayio.Bitmap(32, 16, 2)
p = displayio.Palette(2)
print('-- construction')
g = displayio.TileGrid(b, pixel_shader=p)
print(g.width, g.height, g.tile_width, g.tile_height, g[0], g.x, g.y, g.hidden, g.flip_x, g.flip_y, g.transpose_xy)
print(g.bitmap is b, g.pixel_shader is p)
t = displayio.TileGrid(b, pixel_shader=p, tile_width=8, tile_height=8, width=3, height=2, x=-4, y=70000, default_tile=5)
print(t.x, t.y, [t[i] for i in range(6)])
t[0] = 7
print(t[0])
check(lambda: setitem(t, 0, 8))
check(lambda: setitem(t, 0, -1))
check(lambda: displayio.TileGrid(b, pixel_shader=p, tile_width=5))
check(lambda: displayio.TileGrid(b, pixel_shader=p, tile_width=64))
check(lambda: displayio.TileGrid(b, pixel_shader=p, tile_height=3))
print(displayio.TileGrid(b, pixel_shader=p, tile_width=65536).tile_width)
check(lambda: displayio.TileGrid(b, pixel_shader=None))
check(lambda: displayio.TileGrid(b, p))
check(lambda: displayio.TileGrid(b))
check(lambda: displayio.TileGrid(p, pixel_shader=p))
check(lambda: displayio.TileGrid(b, pixel_shader=b))
check(lambda: displayio.TileGrid(b, pixel_shader=p, colour=1))
check(lambda: displayio.TileGrid(b, pixel_shader=p, width=1.5))
check(lambda: displayio.TileGrid(displayio.Bitmap(0, 4, 2), pixel_shader=p))
check(lambda: displayio.TileGrid(displayio.Bitmap(300, 300, 2), pixel_shader=p, tile_width=1, tile_height=1))
check(lambda: displayio.TileGrid(b, pixel_shader=p, width=4096))
check(lambda: displayio.TileGrid(b, pixel_shader=p, height=4096))
check(lambda: displayio.TileGrid(displayio.Bitmap(1, 1, 2), pixel_shader=p, width=65535, height=65535))
check(lambda: displayio.TileGrid(displayio.Bitmap(256, 1, 2), pixel_shader=p, tile_width=1, width=65535,
                                 height=65535))
print(displayio.TileGrid(b, pixel_shader=p, width=0, height=0).width)
print(displayio.TileGrid(b, pixel_shader=displayio.ColorConverter()).pixel_shader)

print('-- subscripts')
h = displayio.TileGrid(b, pixel_shader=p, tile_width=8, tile_height=8, width=3, height=2)
h[4] = 3
print(h[4], h[1, 1], h[[1, 1]], h[65537, 1])
check(lambda: h[6])
check(lambda: h[-1])
check(lambda: h[(1,)])
check(lambda: h[1.5])
check(lambda: h[True])
check(lambda: h[0:2])
check(lambda: setitem(h, slice(0, 2), 1))
check(lambda: delitem(h, 0))
check(lambda: setitem(h, 0, None))
check(lambda: setitem(h, 0, 1.0))
check(lambda: displayio.TileGrid(b, pixel_shader=p, width=0)[0])

print('-- properties')
h.x = 40000
h.y = -3
h.hidden = 1
h.flip_x = []
h.flip_y = 'y'
h.transpose_xy = True
print(h.x, h.y, h.hidden, h.flip_x, h.flip_y, h.transpose_xy)
check(lambda: setattr(h, 'x', 1.5))
for name in ('width', 'height', 'tile_width', 'tile_height'):
    check(lambda: setattr(h, name, 1))
check(lambda: delattr(h, 'x'))
q = displayio.Palette(4)
h.pixel_shader = q
print(h.pixel_shader is q)
check(lambda: setattr(h, 'pixel_shader', None))
other = displayio.Bitmap(32, 16, 4)
h.bitmap = other
print(h.bitmap is other)
check(lambda: setattr(h, 'bitmap', displayio.Bitmap(16, 16, 2)))
check(lambda: setattr(h, 'bitmap', p))
print(h.bitmap is other)

print('-- contains')
c = displayio.TileGrid(b, pixel_shader=p, tile_width=16, width=2, x=10)
print(c.contains((10, 0, 0)), c.contains([41, 15, 'x']), c.contains((9, 0, 0)), c.contains((42, 0, 0)),
      c.contains((10, 16, 0)))
check(lambda: c.contains((10, 10)))
check(lambda: c.contains(5))
check(lambda: displayio.TileGrid.contains(b, (1, 2, 3)))

print('-- subclasses')
class Sub(displayio.TileGrid):
    pass

s = Sub(b, pixel_shader=p)
s.x = 3
print(s.x, s[0], s.contains((3, 0, 0)))
class Early(displayio.TileGrid):
    def __init__(self):
        print(self.x)

check(lambda: Early())
class EarlyIndex(displayio.TileGrid):
    def __init__(self):
        print(self[0])

check(lambda: EarlyIndex())
