# displayio.TileGrid: construction, tiles and their subscripts, properties and exact messages.
import displayio
from display_check import check, delitem, setitem


b = displayio.Bitmap(32, 16, 2)
p = displayio.Palette(2)
print('-- construction')
g = displayio.TileGrid(b, pixel_shader=p)
print(g.width, g.height, g.tile_width, g.tile_height, g[0], g.x, g.y, g.hidden, g.flip_x, g.flip_y, g.transpose_xy)
print(g.bitmap is b, g.pixel_shader is p)
t = displayio.TileGrid(b, pixel_shader=p, tile_width=8, tile_height=8, width=3, height=2, x=-4, y=7000, default_tile=5)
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
check(lambda: displayio.TileGrid(displayio.Bitmap(1, 1, 2), pixel_shader=p, width=32767, height=32767))
check(lambda: displayio.TileGrid(b, pixel_shader=p, y=70000))
print(displayio.TileGrid(b, pixel_shader=p, width=0, height=0).width)
print(displayio.TileGrid(b, pixel_shader=displayio.ColorConverter()).pixel_shader)

print('-- subscripts')
h = displayio.TileGrid(b, pixel_shader=p, tile_width=8, tile_height=8, width=3, height=2)
h[4] = 3
print(h[4], h[1, 1], h[[1, 1]])
check(lambda: h[65537, 1])
check(lambda: h[0, 65536])
check(lambda: h[1, 65537])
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
h.x = 4000
h.y = -3
h.hidden = 1
h.flip_x = []
h.flip_y = 'y'
h.transpose_xy = True
print(h.x, h.y, h.hidden, h.flip_x, h.flip_y, h.transpose_xy)
check(lambda: setattr(h, 'x', 1.5))
check(lambda: setattr(h, 'x', 40000))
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

print('-- positions and sizes that a display area cannot hold')
try:
    import _memdisplay  # the core runner's: the board draws on its panels
except ImportError:
    _memdisplay = None
red = displayio.Palette(2)
red[1] = 0xFF0000


def lit(make):
    # Pixels the layer lights on a 40 x 10 display.
    d = _memdisplay.MemoryDisplay(40, 10)
    root = displayio.Group()
    root.append(make())
    d.root_group = root
    d.refresh()
    f = d.frame
    return sum(1 for i in range(0, len(f), 2) if f[i] or f[i + 1])


def strip(pixels, x, tile=None):
    tile = tile or pixels
    b = displayio.Bitmap(tile, 1, 2)
    b.fill(1)
    return displayio.TileGrid(b, pixel_shader=red, width=pixels // tile, height=1, tile_width=tile, tile_height=1,
                              x=x)


def nested():
    # 65534 from the display's left edge: wrapped to 16 bits it would be -2, on the display.
    outer = displayio.Group(x=32767)
    inner = displayio.Group(x=32767)
    outer.append(inner)
    inner.append(strip(10, 0))
    return outer


if _memdisplay:
    print(lit(lambda: strip(400, 32700)), lit(lambda: strip(16000, 20000)), lit(lambda: strip(32767, 0)),
          lit(lambda: strip(60, -20)), lit(nested))
check(lambda: strip(32768, 0, 8192))
check(lambda: displayio.TileGrid(displayio.Bitmap(1, 1, 2), pixel_shader=red, width=70000))
check(lambda: displayio.TileGrid(displayio.Bitmap(2, 2, 2), pixel_shader=red, height=16384, tile_height=2))
check(lambda: strip(4, 40000))
g = strip(4, 0)
check(lambda: setattr(g, 'x', -40000))
check(lambda: setattr(g, 'y', 32768))
print(g.x, g.y)
g.x = -32768
print(g.x, g.contains((-32768, 0, 0)), g.contains((-32768 + 65536, 0, 0)))
check(lambda: g[[65536, 0]])
check(lambda: displayio.Group(x=40000))
check(lambda: setattr(displayio.Group(), 'y', -32769))
