# Comparisons of small ints followed by a conditional jump (if, while, not, and/or, conditional
# expressions, range loops), next to the same tests kept as values, and the same shapes with
# operands that are not both small ints.
edge = (1 << 30) - 1
ops = ["<", ">", "<=", ">=", "==", "!="]
src = []
for i, op in enumerate(ops):
    src.append(f"""
def t{i}(a, b):
    n = 0
    if a {op} b:
        n |= 1
    if not a {op} b:
        n |= 2
    k = 0
    while a {op} b and k < 3:
        k += 1
    n |= k << 2
    if a {op} b or k == 5:
        n |= 16
    v = a {op} b
    w = 32 if a {op} b else 64
    return n, v, w
""")
exec("".join(src))
tests = [globals()["t%d" % i] for i in range(len(ops))]
vals = [0, 1, -1, 2, edge, edge - 1, -edge, -edge - 1, 1 << 30, True, 1.0, 2.5]
for a in vals:
    print(repr(a), [[t(a, b) for t in tests] for b in vals])

# The same tests at module level, where the names are the module's.
for a in (3, 4, 5):
    b = 4
    row = []
    if a < b:
        row.append("lt")
    if a == b:
        row.append("eq")
    if not a >= b:
        row.append("not-ge")
    while a <= b:
        a += 1
        row.append(a)
    print(row, a < b, a != b)

# Range loops, which test their bound at every step, near the ends of the small-int range.
for start, stop, step in [(0, 5, 1), (5, 0, -1), (edge - 3, edge, 1), (-edge, -edge + 7, 3),
                          (-edge - 1, -edge - 4, -1), (0, 0, 1), (3, 3, -1), (0, 200, 63)]:
    seen = []
    for i in range(start, stop, step):
        seen.append(i)
    else:
        seen.append("done")
    print(start, stop, step, seen)
found = None
for i in range(100):
    if i * i > 50:
        found = i
        break
print(found)
