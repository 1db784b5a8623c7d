# Comparisons, negations, sums, differences and products whose operands and results sit near
# the machine-word edges (32, 63 and 64 bits, and the small-int range), in plain and in-place
# forms. Each result is checked against the same value read back from its text, by value, order
# and hash.
edges = [0, 1, -1, 0xffff, 0x10000, -0x10000]
for bits in (30, 31, 32, 48, 62, 63, 64):
    edges += [(1 << bits) - 1, 1 << bits, -(1 << bits), -(1 << bits) + 1]

count = 0
bad = 0
check = 0
top = 0
for x in edges:
    for y in edges:
        a = x
        a += y
        s = x
        s -= y
        m = x
        m *= y
        for v in (x + y, a, x - y, s, x * y, m):
            w = int(str(v))
            if v != w or not (v <= w <= v) or hash(v) != hash(w) or v.bit_length() != w.bit_length():
                bad += 1
            check = (check * 1000003 + v) % ((1 << 89) - 1)
            top = max(top, abs(v))
            count += 1
        order = (x < y, x > y, x == y, x <= y, x >= y, x != y)
        if order != (str(x - y)[0] == "-", x - y > 0, x - y == 0, x - y <= 0, x - y >= 0, x - y != 0):
            bad += 1
        check = (check * 64 + sum(b << i for i, b in enumerate(order))) % ((1 << 89) - 1)
        if (x, y) == (edges[13], edges[9]):
            print([x + y, a, x - y, s, x * y, m])
print(count, bad, check, top)
print([-x for x in edges])
print([-(-x) == x and -x + x == 0 and (-x).bit_length() == x.bit_length() for x in edges].count(True))

# Running totals that cross each edge on their way up and back down.
for step in (1 << 29, (1 << 31) - 1, 1 << 47, (1 << 62) + 3):
    t = 0
    seen = []
    for i in range(6):
        t += step
        seen.append(t)
    for i in range(12):
        t -= step
        seen.append(t)
    print(seen[5], seen[-1], t == -6 * step, [x.bit_length() for x in seen])

# Sums and differences of two values of three or four digits whose magnitudes cancel down to the
# small-int edges, flip sign, or add past 64 bits.
for base in (1 << 32, (1 << 48) - 1, (1 << 63) + 7, (1 << 64) - 1):
    row = []
    for d in (0, 1, (1 << 30) - 1, 1 << 30, (1 << 30) + 1, 1 << 33):
        big = base + d
        row += [base - big, big - base, -base + big, (-base) - (-big), -big + base, big + base, -big - base]
    print(row, [type(v) is int and v == int(str(v)) for v in row].count(True))

# Products of two small ints at the small-int edges, in every sign combination.
for a, b in ((1 << 15, 1 << 15), ((1 << 15) + 1, (1 << 15) - 1), (1 << 29, 2), (1 << 29, 4), ((1 << 30) - 1, (1 << 30) - 1),
             (-(1 << 30), -(1 << 30)), (-(1 << 30), 1), (46341, 46341), (0, -(1 << 30)), (65536, 65536)):
    row = [a * b, -a * b, a * -b, -a * -b]
    print(row, [type(v) is int and v == int(str(v)) for v in row].count(True))


class Tally(int):
    def __radd__(self, other):
        return ("radd", other % 1000)


# sum() over generators, iterators, lists and tuples of values whose total crosses the small-int,
# 32-, 48-, 63- and 64-bit edges on its way up and back down, with items of other kinds mixed in.
def climb(step, n):
    for i in range(n):
        yield step * i
    for i in range(n):
        yield -step * (n - i)


for step in ((1 << 29) + 1, (1 << 31) - 1, 1 << 47, 1 << 61, (1 << 62) - 1):
    items = list(climb(step, 9))
    print(sum(climb(step, 9)), sum(items), sum(tuple(items)), sum(iter(items), 1 << 64), sum(iter(items), -(1 << 64)),
          sum(map(abs, items)), sum(reversed(items), 1 << 40))
print(sum(i * i for i in range(46300, 46400)), sum(-i * i for i in range(46300, 46400)))
print(sum(iter([1 << 40, True, 2, -(1 << 40)])), sum(iter([1 << 40, -(1 << 40), 2.5])), sum(iter([1 << 40, Tally(3)])))
print(sum(iter([1 << 40, 1 << 40, Tally(-7)])), type(sum(iter([1 << 40, Tally(5)]))))
print(sum(iter([(1 << 64) - 1, 1])), sum(iter([-(1 << 64) + 1, -1])), sum(iter([1 << 63, 1 << 63])))

# An int of three or four digits plus or minus a small int, where the sum carries into a new top
# digit or the difference borrows one away, at the small-int extremes, in plain and in-place forms.
row = []
for base in (1 << 32, (1 << 32) + 5, (1 << 48) - 1, 1 << 48, (1 << 48) + 3, (1 << 64) - (1 << 32) - 1, (1 << 64) - 2):
    for big in (base, -base):
        for small in (0, 1, -1, 7, -7, (1 << 30) - 1, -(1 << 30)):
            a = big
            a += small
            s = big
            s -= small
            for v in (big + small, big - small, a, s):
                w = int(str(v))
                row.append(v == w and hash(v) == hash(w) and v.bit_length() == w.bit_length() and (v < w) == (v > w))
            print(big + small, big - small, a == big + small, s == big - small, (big + small).bit_length())
print(len(row), row.count(True))

# A small int on the left of an int object, through every operator the int type answers, and
# through one it leaves to the runtime's fallbacks.
smalls = (0, 1, -1, 7, (1 << 30) - 1, -(1 << 30))
bigs = (1 << 30, -(1 << 30) - 1, (1 << 40) + 3, -(1 << 64))
rows = []
for a in smalls:
    for b in bigs:
        r = [a + b, a - b, a * b, a // b, a % b, a & b, a | b, a ^ b, a < b, a > b, a <= b, a >= b, a == b,
             a != b, divmod(a, b)]
        c = a
        c += b
        d = a
        d -= b
        e = a
        e *= b
        r += [c, d, e]
        try:
            r.append(a @ b)
        except TypeError:
            r.append("TypeError")
        rows.append(r)
print(rows[0])
print(rows[-1])
print(len(rows), sum(v for r in rows for v in r if type(v) is int) % 1000003)

# Floor quotients and remainders of values near the 32-, 48-, 63- and 64-bit edges, in every sign
# combination, plain and in place, and a zero divisor.
nums = [0, 5, (1 << 30) + 1, (1 << 32) - 1, 1 << 32, (1 << 48) + 7, (1 << 62) + 9, (1 << 63) - 1, 1 << 63, 1 << 64]
divs = [1, 7, 1000, (1 << 30) - 1, 1 << 30, (1 << 32) + 1, (1 << 47) - 3, (1 << 63) - 1, 1 << 63]
out = []
bad = 0
for a in nums + [-v for v in nums]:
    for b in divs + [-v for v in divs]:
        q = a // b
        m = a % b
        qi = a
        qi //= b
        mi = a
        mi %= b
        if q * b + m != a or not (0 <= m < b or b < m <= 0) or (qi, mi) != (q, m) or divmod(a, b) != (q, m):
            bad += 1
        out.append((q, m))
    try:
        a // 0
    except ZeroDivisionError:
        out.append("zero")
    try:
        a % 0
    except ZeroDivisionError:
        out.append("zero")
print(len(out), bad, out[:24], out[-24:])
print(sum(q * 7 + m for q, m in (v for v in out if v != "zero")) % 1000003)

# Comparisons by value between small ints and int objects that hold small values (divmod and
# negation of big ints keep their results as objects), zero among them, and longer values.
held = list(divmod(1 << 40, 1 << 39)) + list(divmod(-(1 << 40), (1 << 39) + 1)) + [-(1 << 30), -(-(1 << 30))]
held += [-(-(1 << 31)), (1 << 100) - (1 << 100), -(1 << 48), 1 << 64, -(1 << 64) - 1]
plain = [0, 1, 2, -1, -2, (1 << 30) - 1, -(1 << 30), -(1 << 30) + 1]
row = []
for x in held + plain:
    for y in held + plain:
        row.append((x < y) * 32 + (x > y) * 16 + (x == y) * 8 + (x <= y) * 4 + (x >= y) * 2 + (x != y))
print(len(row), sum(row), row[:40])
print(sorted(held + plain), max(held), min(held), held.index(2), plain.count(held[1]))

# An int object of at most two digits plus or minus a small int: objects that hold small values
# (zero among them), and values between 2^30 and 2^32 of either sign, with results that land in
# the small-int range and outside it.
lhs = list(divmod(1 << 40, 1 << 39)) + [-(1 << 30), -(-(1 << 30)), 1 << 30, (1 << 30) + 1, (1 << 32) - 1, -(1 << 31)]
lhs += [-(1 << 32) + 1, (1 << 31) + 12345]
row = []
for a in lhs:
    for b in (0, 1, -1, 2, 65535, 65536, -65536, (1 << 30) - 1, -(1 << 30)):
        p = a
        p += b
        q = a
        q -= b
        for v in (a + b, a - b, p, q):
            row.append((v, v == int(str(v)), hash(v) == hash(int(str(v)))))
print(len(row), [r[0] for r in row[:36]], all(r[1] and r[2] for r in row))
print(sum(r[0] for r in row) % 1000003)

# Decimal text of small ints at the edges, through str, repr, print, % and format.
for x in (0, 7, -7, 9, 10, -10, 99999, -100000, (1 << 30) - 1, -(1 << 30), 1000000000, -999999999):
    print(str(x), repr(x), x, "%d|%5d|%-5d" % (x, x, x), f"{x}|{x:>12}", str([x, -x]))

# Products of a small int and an int object of up to two digits (zero and small values held as
# objects among them) or longer, in both orders, plain and in place.
objs = list(divmod(1 << 40, 1 << 39)) + [-(-(1 << 30)), -(1 << 30), 1 << 30, (1 << 32) - 1, -(1 << 31) - 5]
objs += [(1 << 32) + 1, -(1 << 47), (1 << 100) + 3]
row = []
for a in (0, 1, -1, 3, -65536, 65537, (1 << 30) - 1, -(1 << 30)):
    for b in objs:
        p = a
        p *= b
        q = b
        q *= a
        for v in (a * b, b * a, p, q):
            row.append(v == int(str(v)) and hash(v) == hash(int(str(v))) and v.bit_length() == int(str(v)).bit_length())
        print(a * b, b * a == a * b, p == q == a * b)
print(len(row), row.count(True))

# An int of three or four digits plus or minus a shorter int object, with differences that cancel
# into the small-int range, to zero, or across 2^32.
row = []
for big in ((1 << 32), (1 << 32) + 7, (1 << 48) + 1, (1 << 64) - 1, -(1 << 32) - 3):
    for short in ((1 << 32) - 1, (1 << 31), 1 << 30, -(1 << 31) - 1, -(-(1 << 30))) + tuple(divmod(1 << 40, 1 << 39)):
        s = big
        s += short
        d = big
        d -= short
        for v in (big + short, big - short, s, d, big - (big - short), big + (-big + short)):
            row.append((v, v == int(str(v)) and hash(v) == hash(int(str(v)))))
print(len(row), [r[0] for r in row[:12]], all(r[1] for r in row), sum(r[0] for r in row) % 1000003)
