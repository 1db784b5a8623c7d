# % with one int and one bare integer conversion: patterns about the short-text length, every place
# a second % can stand, non-ASCII literals, str subclasses, and results used as dict keys.
class S(str):
    pass

pats = ["%d", "%i", "%u", "t%d", "%dt", "é%dß", "a" * 38 + "%d", "a" * 39 + "%d", "a" * 40 + "%d",
        "%d" + "z" * 38, "%d" + "z" * 39, "%d%%", "%%%d", "%%d", "%d%d", "%d%s", "%5d", "%-3d|", "%+d",
        "% d", "%x", "%s", "%r", "%", "t%", "%d%", S("s%d"), "%(k)d"]
vals = [0, 7, -7, 39, 2**30 - 1, -2**30, 2**31, True, (5,), (1, 2), ()]
for p in pats:
    row = []
    for v in vals:
        try:
            r = p % v
            row.append((type(r).__name__, r))
        except (TypeError, ValueError, KeyError, OverflowError) as e:
            row.append(type(e).__name__)
    print(repr(p), row)

tags = {"t%d" % (i % 40): i for i in range(60)}
del tags["t3"]
print(len(tags), tags["t7"], tags["t39"], "t3" in tags, ("t%d" % 7) in tags, sorted(tags)[:5])
print({"t%d" % i for i in range(-3, 4)} == {"t-3", "t-2", "t-1", "t0", "t1", "t2", "t3"})
