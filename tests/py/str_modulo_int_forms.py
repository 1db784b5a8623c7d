# One integer conversion with or without "#" in a short pattern, at the limits of small ints and
# past them, with the pattern lengths around the quick path's limit; results as dict keys.
vals = [0, 1, -1, 7, 8, 9, 15, 16, 255, -255, 4095, 2**30 - 1, -2**30, 2**30, -2**30 - 1, 2**31, True, False, 10**12]
pats = ["%x", "%#x", "%X", "%#X", "%o", "%#o", "%d", "%#d", "%i", "%#i", "%u", "%#u", "a%#xb", "%#x%%", "%#", "x%#",
        "%#5x", "%#-x", "%#0x", "%##x", "%#xé", "é%#o!", "%#s", "%#r", "12345678901234567890123456789012345%#x",
        "123456789012345678901234567890123456%#x", "1234567890123456789012345678901234567%#x", "%#x%d", "%#x%"]
for p in pats:
    out = []
    for v in vals:
        try:
            r = p % v
            out.append(repr(r) + ("" if type(r) is str else " " + type(r).__name__))
        except Exception as e:
            out.append(type(e).__name__)
    print(p, out)
print(hex(-1), hex(0), oct(8), hex(2**30-1), hex(-2**30), oct(-9), hex(2**40))
d = {}
for v in range(-300, 300, 7):
    d[hex(v)] = v
    d["%#o" % v] = v
print(len(d), d[hex(-97)], d["%#o" % 92], "0x61" in d, "-0x61" in d, d.get("0o134"))
