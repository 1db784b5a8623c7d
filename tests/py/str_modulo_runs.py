# % formatting: literal runs between, before and after conversions, bare conversion letters next to
# flagged ones, keys, bytes patterns and the errors of malformed patterns.
cases = [
    ("", ()), ("plain text, no fields", ()), ("%d", (5,)), ("a%db", (-5,)), ("abc%sdef%%ghi%d", ("x", 7)),
    ("%%%d%%", (3,)), ("%s%s%s", (1, "two", None)), ("[%5s|%-5d|%05d]", ("ab", 42, -42)), ("%x%X%o", (255, 255, 8)),
    ("%#x %#o", (255, 8)), ("%c%c", (65, "z")), ("%r", ("q",)), ("%.2s|%.3d", ("abcdef", 7)),
    ("%*d|%-*d", (4, 1, 4, 2)), ("%e %f %g", (1.5, 2.25, 1e20)), ("%i %u", (9, 10)), ("é%sü", ("ß",)),
    ("x" * 40 + "%d" + "y" * 40, (1,)),
]
for fmt, args in cases:
    print(repr(fmt % args))
print(repr("%(a)s-%(b)d" % {"a": "A", "b": 2}), repr(b"%s:%d|%%" % (b"k", 3)), repr(b"lit" % ()))
for fmt, args in (("%", ()), ("abc%", ()), ("%d %d", (1,)), ("%d", (1, 2)), ("%k", (1,)), ("%(a)s", (1,)),
                  ("%d", ("s",)), ("%s %", (1,))):
    try:
        print(repr(fmt % args))
    except (TypeError, ValueError, KeyError) as e:
        print(fmt, type(e).__name__)
# Bare integer conversions of small ints at their limits, of big ints and bools, between literals.
print(["<%d|%i|%u>" % (v, v, v) for v in (0, -1, 9, 10, -10, 99, -100, 2**30 - 1, -2**30, 2**30, -2**31 - 1, True)])
print("%d%d%d" % (1, -2, 3), "w%d" % 12345, b"%d-%d" % (7, -7))
# %c and :c of a code point give its character in text; a one-character str is taken as it is,
# whatever its bytes; a bytes pattern keeps one byte.
print([("%c" % v) for v in (65, 0xe9, 256, 0x141, 0x20ac, 0x1F600, "é", "€", "\U0001F600")],
      ["{:c}".format(v) for v in (65, 256, 0x1F600)], b"%c" % 65)
for v in (0x110000, -1, "ab", "", 1.5):
    try:
        print(repr("%c" % v))
    except (TypeError, OverflowError) as e:
        print(repr(v), type(e).__name__)
