# terminalio.Terminal over a 10 x 4 TileGrid of the built-in font with an 8-cell status bar: the
# screen after each write (cells as tile + 32, screen rows from the top), the bar and the cursor.
import displayio
import terminalio
import _memdisplay
from display_check import check

F = terminalio.FONT
pal = displayio.Palette(2)


def grid(w, h):
    return displayio.TileGrid(F.bitmap, pixel_shader=pal, width=w, height=h, tile_width=6, tile_height=12)


def fresh():
    global g, bar, t
    g = grid(10, 4)
    bar = grid(8, 1)
    t = terminalio.Terminal(g, F, status_bar=bar)


def screen():
    ty = _memdisplay.top_left(g)[1]
    rows = [''.join(chr(g[c, (r + ty) % 4] + 32) for c in range(10)) for r in range(4)]
    return '[%s] %d,%d\n' % (''.join(chr(bar[c] + 32) for c in range(8)), t.cursor_x, t.cursor_y) + \
        '\n'.join('|' + r + '|' for r in rows)


def w(data):
    n = t.write(data)
    print('--', repr(data), n)
    print(screen())


fresh()
print(t.cursor_x, t.cursor_y, _memdisplay.top_left(g))
w(b'ab')
w(b'\r\ncd')
w(b'\ne')
w(b'\b\b\b\b\bX')
w(b'\r\n\r\n')
w(b'12345678\t')
w(b'\tZ')
fresh()
w(b'abcdef\x1b[3D\x1b[K')
w(b'\x1b[D\x1b[2D')
w(b'\x1b[9D')
w(b'\x1b[2;3HX')
w(b'\x1b[5;200HY')
w(b'\x1b[0;0HA')
w(b'\x1b[1;1HB')
w(b'\x1b[;HC\x1b[2J')
w(b'D\r\nE')
w(b'\x1b[1;31mred\x1b[0m')
w(b'\x1b[?25l\x1b[?1049h.')
fresh()
w(b'\x1b]0;status\x1b\\')
w(b'\x1b]0;0123456789AB\x1b\\')
w(b'\x1b]0;\x1b\\')
w(b'\x1b]2;title\x1b\\')
w(b'\x1b]0;\xf0\x9f\x90\x8d code.py | 1.0\x1b\\')
w('é€🐍'.encode())
w(b'\x01\x7fq')

print('-- every sequence split at every byte')
pieces = [b'\x1b[2;3HX', b'\x1b[K', b'\x1b[12D', b'\x1b[2J', b'\x1b[1;31m', b'\x1b]0;bar\x1b\\', b'\x1b]7;x\x1b\\',
          b'\x1b[?25l', '€é'.encode(), b'a\r\nb\tc', b'\x1b[99999;99999H*']
for p in pieces:
    fresh()
    t.write(b'abc\r\ndefgh')
    t.write(p)
    want = screen()
    same = 0
    for i in range(len(p) + 1):
        fresh()
        t.write(b'abc\r\ndefgh')
        t.write(p[:i])
        t.write(p[i:])
        same += screen() == want
    print(repr(p), same == len(p) + 1)

print('-- the class')
fresh()
print(t.write('héllo'), t.write(b'ab', 1), t.cursor_x)
check(lambda: terminalio.Terminal(grid(1, 1), F))
print(terminalio.Terminal(grid(2, 1), F).cursor_x, terminalio.Terminal(grid(1, 2), F, status_bar=None).cursor_y)


class Sub(displayio.TileGrid):
    pass


class MyTerm(terminalio.Terminal):
    pass


sub = Sub(F.bitmap, pixel_shader=pal, width=4, height=2, tile_width=6, tile_height=12)
check(lambda: terminalio.Terminal(sub, F))
check(lambda: terminalio.Terminal(g, F.bitmap))
check(lambda: terminalio.Terminal(g, F, status_bar=5))
check(lambda: terminalio.Terminal(5, F.bitmap))
check(lambda: terminalio.Terminal(g, F, bar))
check(lambda: terminalio.Terminal(g))
check(lambda: setattr(t, 'cursor_x', 1))
check(lambda: setattr(t, 'cursor_y', 1))
check(lambda: next(iter(t)))
check(lambda: t.write(5))
m = MyTerm(grid(4, 2), F)
print(m.write(b'hi'), m.cursor_x, m.cursor_y)
print(dir(terminalio), terminalio.FONT is F)
