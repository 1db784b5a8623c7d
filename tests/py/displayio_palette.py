# displayio.Palette, ColorConverter and Colorspace: arguments, colour forms and exact messages.
import array
import displayio
from display_check import check, delitem, setitem


print('-- Palette construction')
check(lambda: displayio.Palette(0))
check(lambda: displayio.Palette(32768))
check(lambda: displayio.Palette(2.5))
check(lambda: displayio.Palette())
check(lambda: displayio.Palette(2, True))
p = displayio.Palette(4, dither=1)
print(len(p), bool(p), list(p), p.dither)
p.dither = 0
print(p.dither)

print('-- colour forms')
for value in (0xFF0000, (255, 0, 0), [255, 0, 0, 7], b'\xff\x00\x00', bytearray(b'\xff\x00\x00'),
              array.array('b', [-1, 0, 0]), array.array('B', [255, 0, 0]), 'abc', True, 0xFFFFFF):
    p[1] = value
    print(hex(p[1]))
for value in (-1, 0x1000000, (256, 0, 0), (1, 2), [1, 2, 3, 4, 5], array.array('H', [1, 2, 3]), 1.5, None,
              (1.0, 2, 3), {}):
    check(lambda: setitem(p, 1, value))
print(hex(p[1]))

print('-- indexes')
p[-1] = 0x123456
print(hex(p[3]), hex(p[-1]))
check(lambda: p[4])
check(lambda: p[-5])
check(lambda: setitem(p, 4, 0))
check(lambda: p[0:2])
check(lambda: setitem(p, slice(0, 1), 0))
check(lambda: delitem(p, 0))
check(lambda: p['a'])
check(lambda: p[1.0])

print('-- transparency')
print(p.is_transparent(2))
p.make_transparent(2)
print(p.is_transparent(2))
p.make_opaque(2)
print(p.is_transparent(2))
check(lambda: p.make_transparent(4))
check(lambda: p.make_transparent(-1))
check(lambda: p.make_opaque(1.0))
check(lambda: p.is_transparent('a'))

print('-- ColorConverter')
c = displayio.ColorConverter()
print([hex(c.convert(v)) for v in (0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x123456)])
cs = displayio.Colorspace
for space, value in ((cs.RGB565, 0x1234), (cs.RGB555, 0x7FFF), (cs.L8, 0x80), (cs.BGR565, 0x001F),
                     (cs.RGB565_SWAPPED, 0x00F8), (cs.RGB555_SWAPPED, 0xFF7F), (cs.BGR555, 0x7C00),
                     (cs.BGR565_SWAPPED, 0x1F00), (cs.BGR555_SWAPPED, 0x007C), (cs.RGB888, 0x808080)):
    print(space, hex(displayio.ColorConverter(input_colorspace=space).convert(value)))
d = displayio.ColorConverter(dither=True)
print(d.dither, [hex(d.convert(v)) for v in (0xF50000, 0x123456, 0xFFFFFF)])
d.dither = False
print(d.dither, hex(d.convert(0xF50000)))
check(lambda: c.convert(1.5))
check(lambda: c.convert('a'))
check(lambda: c.convert(True))
c.make_transparent(0xFF0000)
print(hex(c.convert(0xFF0000)))
check(lambda: c.make_transparent(0xFF0000))
check(lambda: c.make_transparent(1.0))
check(lambda: c.make_opaque('x'))
c.make_opaque(12345)
print(hex(c.convert(0xFF0000)))
c.make_transparent(0x1000000)
c.make_transparent(0x00FF00)
print(hex(c.convert(0x00FF00)))
check(lambda: displayio.ColorConverter(input_colorspace=1))
check(lambda: displayio.ColorConverter(displayio.Colorspace.RGB565))
check(lambda: displayio.ColorConverter(colorspace=displayio.Colorspace.RGB565))

print('-- Colorspace')
print(cs.RGB565, repr(cs.BGR555), cs.RGB888 is cs.RGB888, cs.L8 == cs.L8, cs.L8 == cs.RGB888)
print(sorted(n for n in dir(cs) if not n.startswith('__')))
check(lambda: cs())
check(lambda: cs.NOPE)
