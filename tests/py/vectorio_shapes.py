# vectorio: constructors and their argument order, the shared members, each shape's own properties
# and the exact messages; shapes inside groups, a Python subclass drawn through its native base.
import displayio
import vectorio
from display_check import check

p = displayio.Palette(4)
c = displayio.ColorConverter()

print('-- module')
print(sorted(n for n in dir(vectorio) if not n.startswith('_')))

print('-- constructors')
check(lambda: vectorio.Circle(p, radius=3))
check(lambda: vectorio.Circle(radius=3))
check(lambda: vectorio.Circle(pixel_shader=None, radius=5))
check(lambda: vectorio.Circle(pixel_shader=p, radius=0))
check(lambda: vectorio.Circle(pixel_shader=p, radius=3, x=32768))
check(lambda: vectorio.Circle(pixel_shader=p, radius=3, x=32767, y=-32769))
check(lambda: vectorio.Circle(pixel_shader=3, radius=3, x=40000))
check(lambda: vectorio.Rectangle(pixel_shader=p, width=0, height=5))
check(lambda: vectorio.Rectangle(pixel_shader=p, width=4, height=0))
check(lambda: vectorio.Rectangle(pixel_shader=p, width=32768, height=5))
check(lambda: vectorio.Rectangle(p, width=4, height=4))
check(lambda: vectorio.Rectangle(pixel_shader=p, width='4', height=4))
check(lambda: vectorio.Polygon(pixel_shader=p, points=((0, 0), (1, 0), (0, 1))))
check(lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 0)]))
check(lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), [1, 2], (0, 1)]))
check(lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 2, 3), (0, 1)]))
check(lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1.5, 2), (0, 1)]))
check(lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 0), (0, 32768)]))
check(lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 0), (0, 2 ** 40)]))
check(lambda: vectorio.Polygon(pixel_shader=None, points=[(0, 0), (1, 0), (0, 1)]))
check(lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0)] * 32768))

print('-- shared members')
r = vectorio.Rectangle(pixel_shader=c, width=3, height=2, x=4, y=5, color_index=70000)
print(r.x, r.y, r.location, r.hidden, r.pixel_shader is c, r.color_index)
r.x = 32767
print(r.x)
check(lambda: setattr(r, 'x', 32768))
check(lambda: setattr(r, 'y', 'a'))
print(r.location is not r.location)
r.location = (0, 0)
check(lambda: setattr(r, 'location', (5, 32768)))
print(r.location)
check(lambda: setattr(r, 'location', (1, 2, 3)))
check(lambda: setattr(r, 'location', (1, 'b')))
check(lambda: setattr(r, 'location', [1, 2]))
check(lambda: setattr(r, 'location', 7))
r.hidden = 'yes'
print(r.hidden)
r.hidden = []
print(r.hidden)
r.pixel_shader = p
print(r.pixel_shader is p)
check(lambda: setattr(r, 'pixel_shader', None))
print(r.contains(5, 0), r.contains(7, 1), r.contains(8, 0), r.contains(5, 2))
check(lambda: r.contains(32768, 0))
check(lambda: r.contains(0, -32769))
check(lambda: r.contains(1.5, 0))
check(lambda: delattr(r, 'x'))

print('-- circle')
k = vectorio.Circle(pixel_shader=p, radius=5)
print([k.contains(x, y) for x, y in ((3, 4), (4, 4), (-5, 0), (0, -6))])
k.radius = -7
print(k.radius, k.contains(7, 0))
k.radius = 0
print(k.radius, k.contains(0, 0), k.contains(1, 0))
k.radius = 40000
print(k.radius)
print(vectorio.Circle(pixel_shader=p, radius=32768).radius)
k.color_index = -1
print(k.color_index, k.contains(0, 0))
k.color_index = 70000
print(k.color_index)

print('-- rectangle')
r = vectorio.Rectangle(pixel_shader=p, width=3, height=2)
r.width = -7
print(r.width, r.contains(6, 0))
r.width = 0
print(r.width, r.contains(0, 0))
check(lambda: setattr(r, 'width', 32768))
check(lambda: setattr(r, 'height', -32768))
print(r.width, r.height)

print('-- polygon')
t = vectorio.Polygon(pixel_shader=p, points=[(0, 0), (4, 0), (0, 4)])
print([t.contains(x, y) for x, y in ((0, 0), (3, 0), (0, 3), (1, 2), (2, 2), (4, 0), (0, 4))])
pts = [(1, 1), (5, 1), (1, 5)]
t.points = pts
pts.append((9, 9))
print(t.points, t.points is not t.points)
check(lambda: setattr(t, 'points', [(0, 0), (1, 1)]))
print(t.points)
check(lambda: setattr(t, 'points', [(0, 0), (5, 0), (5, 70000)]))
print(t.points, t.contains(1, 1))
check(lambda: setattr(t, 'points', ((0, 0), (5, 0), (5, 5))))
t.points = [(0, 0), (5, 0), (5, 5)]
print(t.points, t.contains(4, 1))
t.color_index = 65535
print(t.color_index, t.contains(4, 1))

print('-- groups')
g = displayio.Group()
g.append(t)
check(lambda: displayio.Group().append(t))
g.remove(t)
displayio.Group().append(t)


class Ring(vectorio.Circle):
    pass


q = displayio.Palette(2)
q[1] = 0xFFFFFF
ring = Ring(pixel_shader=q, radius=2, x=4, y=3, color_index=1)
print(type(ring).__name__, ring.radius, ring.contains(4, 3), ring.location)

print('-- drawing')
try:
    import _memdisplay
except ImportError:
    _memdisplay = None
if _memdisplay is None:
    print('no memory display here')
else:
    d = _memdisplay.MemoryDisplay(8, 6, color_depth=8)
    root = displayio.Group()
    root.append(ring)
    d.root_group = root
    d.refresh()
    print(d.frame.hex())
    ring.x = 3
    d.refresh()
    print(d.frame.hex())
