# Products of two small ints on both sides of where they stop fitting one, in both forms of
# multiplication, and what the big results do next.
vals = [0, 1, -1, 2, -2, 32767, 32768, -32768, 46340, 46341, -46341, 65536, (1 << 30) - 1,
        -(1 << 30), 12345678, -99999]
for a in vals:
    row = []
    for b in vals:
        p = a * b
        q = a
        q *= b
        assert p == q and type(p) is int
        row.append(p)
    print(a, row)
    print(sum(row), [p // 7 for p in row[-4:]], [p % 1000 for p in row[-4:]], [-p >> 3 for p in row[-4:]])
x = 1
for _ in range(40):
    x = (x * 46341) % (1 << 62)
print(x, hash(65536 * 65536) == hash(1 << 32), 65536 * 65536 == 1 << 32)
