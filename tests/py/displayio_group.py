# displayio.Group: construction, list operations, properties, sorting and exact messages.
import displayio
from display_check import check, delitem, setitem


b = displayio.Bitmap(4, 4, 2)
p = displayio.Palette(2)


def grid(x=0):
    return displayio.TileGrid(b, pixel_shader=p, x=x)


print('-- construction')
g = displayio.Group()
print(g.scale, g.x, g.y, len(g), bool(g), g.hidden)
check(lambda: displayio.Group(scale=0))
check(lambda: displayio.Group(scale=32768))
check(lambda: displayio.Group(2))
check(lambda: displayio.Group(scale=1.5))
print(displayio.Group(scale=32767, x=-32768, y=5).x)
check(lambda: displayio.Group(x=-70000))

print('-- properties')
g.scale = 3
print(g.scale)
check(lambda: setattr(g, 'scale', 0))
check(lambda: setattr(g, 'scale', 40000))
check(lambda: setattr(g, 'scale', 'x'))
g.x = 32767
print(g.x)
check(lambda: setattr(g, 'x', 40000))
check(lambda: setattr(g, 'y', None))
g.hidden = 5
print(g.hidden)
for name in ('hidden', 'scale', 'x', 'y'):
    check(lambda: delattr(g, name))

print('-- list operations')
a, c, d, e = grid(1), grid(2), grid(3), grid(4)
h = displayio.Group()
h.append(a)
print(bool(h), len(h))
h.append(c)
h.append(d)
h.insert(3, e)
print([m.x for m in h])
h.pop()
check(lambda: h.insert(4, e))
h.insert(-1, e)
print([m.x for m in h])
h.remove(e)
check(lambda: h.insert(-4, e))
h.insert(-3, e)
print([m.x for m in h])
h.remove(e)
check(lambda: h.insert(1.0, e))
check(lambda: h.insert(True, e))
print([m.x for m in h])
h.remove(a)
h.insert(False, a)
print(h.pop().x, h.pop(0).x, h.pop(i=0).x, len(h))
h.pop(-1)
check(lambda: h.pop())
check(lambda: h.pop(1, 2))
check(lambda: h.pop(2.0))
for m in (a, c, d):
    h.append(m)
print(h[-1] is d, h[0] is a, h.index(c))
check(lambda: h[3])
check(lambda: h[1.0])
check(lambda: h['a'])
check(lambda: h[0:1])
check(lambda: setitem(h, slice(0, 1), a))
check(lambda: delitem(h, slice(0, 1)))
check(lambda: setitem(h, 0, h[0]))
check(lambda: h.index(e))
check(lambda: h.remove(e))
setitem(h, 0, e)
print([m.x for m in h], a in h)
delitem(h, 0)
print([m.x for m in h], list(h) == [c, d], [m.x for m in iter(h)])

print('-- membership')
check(lambda: h.append(c))
check(lambda: displayio.Group().append(c))
check(lambda: h.append(5))
check(lambda: h.append(p))
check(lambda: h.append(h))
inner = displayio.Group()
h.append(inner)
check(lambda: inner.append(h))
outer = displayio.Group()
check(lambda: outer.append(inner))

print('-- sort')
s = displayio.Group()
for x in (3, 1, 2):
    s.append(grid(x))
print(s.sort(key=lambda m: m.x), [m.x for m in s])
s.sort(key=lambda m: m.x, reverse=True)
print([m.x for m in s])
check(lambda: s.sort(lambda m: m.x))
check(lambda: s.sort(key=lambda m: 1 / 0))

print('-- subclasses')
class Sub(displayio.Group):
    def __init__(self):
        super().__init__(x=5)
        self.append(grid())

u = Sub()
print(u.x, len(u), u[0].x)
outer.append(u)
class Early(displayio.Group):
    def __init__(self):
        self.append(grid())

check(lambda: Early())
check(lambda: displayio.Group.append(b, grid()))
