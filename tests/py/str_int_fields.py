# Ints printed through format specs and % conversions with widths, fills, alignments and bases,
# small ints on both sides of zero and of the small-int limit, and big ints beside them.
values = (0, 7, -7, 123, -123, 2 ** 30 - 1, -(2 ** 30), 2 ** 30, -(2 ** 40), True)
for spec in ("", ">6", "<6", "^7", "*^7", "06", "=6", "x", "X", "o", "b", ">8x", "08b", "-6", "d", "3", "+", " 5"):
    print(repr(spec), [("{:" + spec + "}").format(v) for v in values])
for conv in ("%d", "%5d", "%-5d", "%05d", "%x", "%5x", "%o", "%X", "%+d", "% d", "%.3d", "%5.3d", "%-6x", "%i", "%u"):
    print(conv, [conv % v for v in values])
print(["{}|{:>4}|{:02d}|{:<3}".format(v, v, v, v) for v in (0, 9, -9, 10 ** 6)])
print([f"{v:>6}|{v % 7:02d}|{v:x}" for v in (0, 1, -1, 12345)])
