# The display core through a MemoryDisplay: root groups, rotation, refresh areas and frames; the
# displayio module's names; OnDiskBitmap's argument checks.
import displayio
import _memdisplay
from display_check import check


print(sorted(n for n in dir(displayio) if not n.startswith('__')))
print(type(displayio.Group()) is displayio.Group, displayio.Group is displayio.Group)

print('-- construction')
check(lambda: _memdisplay.MemoryDisplay(0, 4))
check(lambda: _memdisplay.MemoryDisplay(4, 32768))
check(lambda: _memdisplay.MemoryDisplay(4, 4, rotation=45))
check(lambda: _memdisplay.MemoryDisplay(4, 4, color_depth=3))
check(lambda: _memdisplay.MemoryDisplay(4, 4, bytes_per_cell=0))
check(lambda: _memdisplay.MemoryDisplay(4, 4, 90))
for kw in ({}, {'color_depth': 8}, {'color_depth': 1}, {'color_depth': 1, 'pixels_in_byte_share_row': False},
           {'color_depth': 2, 'bytes_per_cell': 2}, {'color_depth': 24}, {'color_depth': 4, 'rotation': 90}):
    d = _memdisplay.MemoryDisplay(13, 6, **kw)
    print(kw, len(d.frame), d.rotation, d.root_group)
print(_memdisplay.MemoryDisplay(4, 4, rotation=-90).rotation)

print('-- root groups')
d = _memdisplay.MemoryDisplay(100, 60)
g = displayio.Group()
t = displayio.TileGrid(displayio.Bitmap(10, 10, 2), pixel_shader=displayio.Palette(2))
g.append(t)
d.root_group = g
print(d.root_group is g)
d.root_group = g
other = _memdisplay.MemoryDisplay(4, 4)
check(lambda: setattr(other, 'root_group', g))
holder = displayio.Group()
member = displayio.Group()
holder.append(member)
check(lambda: setattr(other, 'root_group', member))
check(lambda: setattr(other, 'root_group', t))
check(lambda: setattr(other, 'root_group', 3))
check(lambda: holder.append(g))

print('-- refresh areas')
print(d.refresh())
print(d.refresh())
t.x = 5
print(d.refresh())
t.x = 50
print(d.refresh())
t.hidden = True
print(d.refresh(), d.refresh())
t.hidden = False
print(d.refresh())
g.pop()
print(d.refresh())
d.root_group = None
print(d.root_group, d.refresh())
holder.append(g)

print('-- bitmap changes')
m = _memdisplay.MemoryDisplay(40, 20)
bm = displayio.Bitmap(10, 8, 4)
gm = displayio.Group()
gm.append(displayio.TileGrid(bm, pixel_shader=displayio.Palette(4), x=20, y=10))
m.root_group = gm
m.refresh()
bm[3, 4] = 2
print(m.refresh())
for args in ((), (2, 3), (5, 5, 2, 2), (-4, -4, 30, 30), (20, 20, 30, 30)):
    bm.dirty(*args)
    print(args, m.refresh())
memoryview(bm)[0] = 0x21
bm.dirty(x2=2, y2=1)
print(m.refresh(), bm[0], bm[1])
bm.fill(1)
print(m.refresh())

print('-- rotation')
r = _memdisplay.MemoryDisplay(8, 4)
r.rotation = 90
print(r.rotation, len(r.frame), r.refresh())
r.rotation = 450
print(r.rotation)
r.rotation = 45
print(r.rotation, r.refresh())

print('-- top_left')
print(_memdisplay.top_left(t))
wide = displayio.TileGrid(displayio.Bitmap(8, 8, 2), pixel_shader=displayio.Palette(2), width=4, height=3, tile_width=4)
print(_memdisplay.top_left(wide, 3, 70000), _memdisplay.top_left(wide))
check(lambda: _memdisplay.top_left(wide, 1))
check(lambda: _memdisplay.top_left(g))

print('-- OnDiskBitmap')
check(lambda: displayio.OnDiskBitmap(b'/a.bmp'))
check(lambda: displayio.OnDiskBitmap(3))
check(lambda: displayio.OnDiskBitmap())
check(lambda: displayio.OnDiskBitmap('a', 'b'))
check(lambda: displayio.OnDiskBitmap(file='a'))
