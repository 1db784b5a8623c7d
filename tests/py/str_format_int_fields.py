# Small ints laid out in their fields by str.format and %, against the same values past the
# small-int range and bools, which take the general path: every alignment, fill and sign-first form,
# widths below, at and past the number's length and around the 51-character field the short path holds.
vals = [0, 1, -1, 9, -9, 10, -10, 99, -100, 12345, -12345, 999999999, -1000000000,
        1073741823, -1073741824, 1073741824, -1073741825, 2**40, -2**40, True, False]
specs = ["{:d}", "{:6}", "{:>6}", "{:<6}", "{:^6}", "{:^7}", "{:=6}", "{:06}", "{:06d}", "{:02d}", "{:0}", "{:1}",
         "{:*>8}", "{:*<8}", "{:*^9}", "{:*=8}", "{:0>5}", "{:0<5}", "{:0^6}", "{:0=6}", "{:x>1}", "{:n}",
         "{:>10}", "{:>11}", "{:>12}", "{:=11}", "{:=12}", "{:011}", "{:012}", "{:^12}", "{:<12}",
         "{:>50}", "{:>51}", "{:>52}", "{:<51}", "{:^51}", "{:^52}", "{:=51}", "{:=52}", "{:051}", "{:052}", "{:053}"]
for s in specs:
    print(s, "|".join(s.format(v) for v in vals))
pcts = ["%d", "%5d", "%-5d", "%05d", "%1d", "%0d", "%11d", "%12d", "%011d", "%012d", "%50d", "%51d", "%52d",
        "%-51d", "%051d", "%052d", "%i", "%u", "%3i", "%-4u", "%+5d", "% 5d", "%.3d"]
for p in pcts:
    print(p, "|".join(p % v for v in vals))
for p in ["%*d", "%-*d", "%0*d"]:
    print(p, "|".join(p % (w, v) for v in vals for w in (0, 4, 11, 12, 51, 52)))
# Fields inside longer patterns, and results as keys.
seen = {}
for v in range(-30, 30, 7):
    a = "[{:>5}|{:<4}|{:^5}|{:03d}]".format(v, v, v, v)
    b = "[%5d|%-4d|%03d]" % (v, v, v)
    seen[a] = b
    print(a, b, f"{v:>6}|{v % 7:02d}")
print(len(seen), seen["[    5|5   |  5  |005]"])
