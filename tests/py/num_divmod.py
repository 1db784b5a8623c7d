# Big-integer division against CPython's answers: quotients and remainders of random and
# edge-shaped operands from one digit to past four thousand bits, signs mixed.
x = 987654321


def rand_bits(bits):
    global x
    v = 0
    while bits > 0:
        x = (x * 1103515245 + 12345) & 0x7fffffff
        take = min(bits, 31)
        v = (v << take) | (x >> (31 - take))
        bits -= take
    return v


def check(n, d):
    q, r = divmod(n, d)
    assert q * d + r == n
    return (q * 31 + r) % 1000000007


shapes = []
for dbits in (1, 16, 17, 32, 33, 63, 64, 65, 500, 2048, 4090):
    total = 0
    for nbits in (dbits, dbits + 1, dbits + 17, dbits + 32, dbits * 2, 4064, 4100):
        d = rand_bits(dbits) | (1 << (dbits - 1))
        n = rand_bits(nbits) | 1
        total += check(n, d) + check(-n, d) + check(n, -d)
        # Operands whose trial quotient digits overshoot: all-ones and top-heavy patterns.
        d = (1 << dbits) - 1
        total += check((1 << nbits) - 1, d) + check(1 << nbits, d) + check((1 << nbits) - (1 << (nbits // 2)), d)
        d = (1 << (dbits - 1)) | 1
        total += check((1 << nbits) - 1, d) + check(d * ((1 << nbits) - 1), d) + check(d * d - 1, d)
    shapes.append(total % 1000000007)
print(shapes)
print(divmod(10 ** 400 + 7, 10 ** 200 + 3))
print((1 << 521) % ((1 << 127) - 1), (3 ** 1000) // (7 ** 300) % 10 ** 20)

# // and % on their own, where the half not asked for is dropped: numerators on both sides of 7
# and 255 digits, divisors longer than the numerator (floor rounding then adds the divisor to the
# remainder), and small results kept across a collection.
import gc

kept = []
total = 0
for nbits in (1, 112, 113, 4080, 4081):
    for dbits in (17, 113, 4100):
        n = rand_bits(nbits) | (1 << (nbits - 1))
        d = rand_bits(dbits) | (1 << (dbits - 1))
        for a, b in ((n, d), (-n, d), (n, -d), (-n, -d)):
            q = a // b
            r = a % b
            assert q * b + r == a and (r == 0 or (r < 0) == (b < 0)) and abs(r) < abs(b)
            total = (total * 7 + q + r) % 1000000007
            if nbits < 200:
                kept += [q, r]
gc.collect()
print(total, sum(kept) % 1000000007, len(kept))

# % alone where the division leaves nothing or the numerator is the shorter one: equal operands,
# exact multiples and numerators one below the divisor, at odd and even digit counts, on and off
# the stack, with the in-place form too.
mix = 0
for dbits in (65, 129, 521, 4100):
    d = rand_bits(dbits) | (1 << (dbits - 1))
    for n in (d, d * 3, d * (1 << 300), d - 1, d * d + d - 1):
        for a, b in ((n, d), (-n, d), (n, -d), (-n, -d)):
            r = a % b
            s = a
            s %= b
            assert r == s == a - (a // b) * b
            mix = (mix * 31 + r) % 1000000007
print(mix, (1 << 4200) % -((1 << 4100) + 1), -(1 << 600) % ((1 << 521) - 1))

# % alone for divisors on both sides of each 28-bit boundary (56/57, 84/85, 672/673 bits and
# longer), numerators next to a multiple of the divisor (k*d - 1, k*d, k*d + 1, k*d + d - 1),
# all-ones and one-top-bit divisors, numerators up to the longest the stack division takes (4048
# bits) and past it, in all four sign combinations.
rows = []
for dbits in (56, 57, 84, 85, 112, 113, 521, 672, 673, 700, 1400, 2800, 4000):
    total = 0
    for shape in range(3):
        if shape == 0:
            d = rand_bits(dbits) | (1 << (dbits - 1))
        elif shape == 1:
            d = (1 << dbits) - 1
        else:
            d = (1 << (dbits - 1)) | rand_bits(dbits // 3)
        for nbits in (dbits + 1, dbits + 28, dbits + 700, 4048, 4200):
            if nbits <= dbits:
                continue
            k = rand_bits(nbits - dbits) | 1
            for n in (k * d - 1, k * d, k * d + 1, k * d + d - 1, rand_bits(nbits)):
                for a, b in ((n, d), (-n, d), (n, -d), (-n, -d)):
                    total = (total * 1000003 + a % b) % (1 << 61)
    rows.append(total)
print(rows)
y = (1 << 600) + 12345
m = (1 << 521) - 1
for i in range(200):
    y = (y * (i + 1) + (y >> 7)) % m
print(y)
