# fontio and the built-in font terminalio.FONT: its cell, glyph records and their Nones, the glyph
# strip and its refusals, and the module tables.
import displayio
import fontio
import terminalio
from display_check import check, setitem

F = terminalio.FONT
print(type(F) is fontio.BuiltinFont, F.get_bounding_box())
g = F.get_glyph(65)
print(g)
print(g.bitmap is F.bitmap, g.tile_index, g.width, g.height, g.dx, g.dy, g.shift_x, g.shift_y, g[1], len(g))
print(F.get_glyph(32).tile_index, F.get_glyph(126).tile_index)
print([F.get_glyph(c) for c in (31, 127, 233, -1, True, 0x1F40D)])
check(lambda: F.get_glyph(2 ** 40))
check(lambda: F.get_glyph('A'))
check(lambda: F.get_glyph(None))
check(lambda: fontio.BuiltinFont())
print(fontio.Glyph(1, 2, 3, 4, 5, 6, 7, 8), fontio.Glyph(*g) == g, isinstance(g, tuple))
b = F.bitmap
print(b.width, b.height, b.bits_per_value, len(bytes(b)))
print(sum(b[x, y] for x in range(6) for y in range(12)))
print(all(sum(b[6 * i + x, y] for x in range(6) for y in range(12)) > 0 for i in range(1, 95)))
check(lambda: setitem(b, (0, 0), 1))
check(lambda: b.fill(0))
check(lambda: setattr(F, 'bitmap', b))
print(dir(fontio))
print(dir(terminalio))
print(dir(displayio))
print(displayio.release_displays(), displayio.release_displays())
check(lambda: displayio.release_displays(1))
check(lambda: displayio.release_displays(x=1))
S = displayio.TARNWICK_TERMINAL
print(type(S) is displayio.Group, len(S), S.scale, S.x, S.y, [type(m).__name__ for m in S])
check(lambda: S.append(displayio.Group()))
check(lambda: setattr(S, 'x', 3))
check(lambda: S.pop())
# The console's grids live outside the heap: a heap bitmap or shader stored there would be freed
# while drawn.
check(lambda: setattr(S[0], 'bitmap', displayio.Bitmap(570, 12, 1)))
check(lambda: setattr(S[2], 'pixel_shader', displayio.Palette(2)))
print(S[0].bitmap is F.bitmap, S[1].width, S[1].tile_width)
