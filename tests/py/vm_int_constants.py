# Small-int constants written in the code at every operand length, on both sides of each length's
# limit and of the small-int range, positive and negative, as literals in expressions and loops.
edges = []
for bits in (6, 13, 20, 27, 30):
    for d in (-2, -1, 0, 1):
        edges += [(1 << bits) + d, -(1 << bits) - d]
src = "out = [%s]\n" % ", ".join(str(v) for v in edges)
src += "".join("t = 0\nfor i in range(3):\n    t += %d - i\nout.append(t)\n" % v for v in edges)
d = {}
exec(src, d)
print(d["out"] == [v for v in edges] + [3 * v - 3 for v in edges])
print(d["out"])
