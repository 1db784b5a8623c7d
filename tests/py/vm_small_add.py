# Adds of small ints from native code (sum) and from += on both sides of where they stop
# fitting one, and comprehension lists that grow through their allocation steps.
edge = (1 << 30) - 1
vals = [0, 1, -1, edge, edge - 1, -edge, -edge - 1, -(1 << 30), 12345]
for a in vals:
    row = []
    for b in vals:
        s = sum([a, b])
        t = a
        t += b
        assert s == t == a + b and type(s) is int
        row.append(s)
    print(a, row, sum(row), sum(row, edge), sum(row, -edge - 1))
print(sum([edge] * 5), sum(range(-5, 5), 1 << 40), sum([True, edge]))
for n in range(0, 40, 3):
    xs = [i * i for i in range(n)]
    ys = [x for x in xs if x & 1]
    zs = [(a, b) for a in range(n % 7) for b in range(a)]
    print(n, len(xs), sum(xs), ys[-2:], len(zs), zs[-1:], sorted({x % 5 for x in xs}), sorted({x: x % 3 for x in ys[:3]}.items()))
print([[j for j in range(i)] for i in range(5)])
