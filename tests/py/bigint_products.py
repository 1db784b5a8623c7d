# Products of long ints, against their sums of partial products and CPython's own digits: balanced
# and unbalanced lengths around and far past the point where products split into halves, numbers
# with runs of zero or all-one digits, negative factors, and squares.
M1, M2 = (1 << 61) - 1, 10 ** 9 + 7


def digest(p):
    n = abs(p)
    return (p < 0, n.bit_length(), n % M1, n % M2, (n >> (n.bit_length() // 2)) % M2)


def num(bits, seed):
    x, v = seed, 0
    for _ in range(bits // 31 + 1):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        v = (v << 31) | x
    return v >> (v.bit_length() - bits) if v.bit_length() > bits else v


checks = 0
for abits, bbits in ((600, 600), (640, 650), (1000, 1300), (2600, 2600), (5000, 700), (12000, 641), (20000, 9000),
                     (33000, 33000), (7 * 16 * 40, 16 * 40), (16 * 40 - 1, 16 * 40 + 1)):
    a, b = num(abits, abits), num(bbits, bbits + 1)
    p = a * b
    # The product split by hand at a digit boundary: a = ah * 2**k + al.
    k = abits // 2
    ah, al = a >> k, a & ((1 << k) - 1)
    checks += p == ((ah * b) << k) + al * b
    print(abits, bbits, digest(p), digest(-a * b), digest(a * a))
# Runs of zero and of all-one digits, and powers of the digit size.
for a, b in (((1 << 20000) - 1, (1 << 15000) - 1), ((1 << 20000) + 1, (1 << 19999) + 3), (1 << 40000, 3 ** 9000),
             (((1 << 8000) - 1) << 8000 | 12345, ((1 << 6000) + 7) << 2000)):
    p = a * b
    checks += p // b == a and p % b == 0
    print(digest(p))
print(digest(3 ** 20000 * 7 ** 20000), digest(pow(3, 30000)), checks)
