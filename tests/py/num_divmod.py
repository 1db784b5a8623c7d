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
