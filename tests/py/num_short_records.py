# Short int records whose arrays hold stale digits past their length (remainders and quotients
# of long divisions) as operands of the short-int paths: products with small ints, sums and
# differences with small ints and int objects, masks, negation and comparisons.
for big in (3 ** 200 + 12345, 7 ** 150 - 1, (1 << 333) + (1 << 100) + 99, -(5 ** 180) - 77):
    for d in (7, 65537, (1 << 31) + 11, (1 << 45) + 3, (1 << 63) - 25, 10 ** 18 + 9):
        q, r = divmod(big, d)
        m = big % d
        for v in (r, m, -r, q % 1000, q // (1 << 300)):
            print(v * 3, 5 * v, v + 1, v - 2, v - (1 << 40), v + (1 << 35), v & 0xffffffff, -v, v < 70000, v == m,
                  v + v, v - v)

# Floor quotients and remainders at the signed 32-bit edge, where one-word division must hand
# -2^31 // -1 to the wider path.
nums = [(1 << 31) - 1, 1 << 31, -(1 << 31), -(1 << 31) - 1, 1 << 30, -(1 << 30) - 1, (1 << 30) + 12345, 0]
divs = [1, -1, 2, -2, 7, -7, 1000, (1 << 30) - 1, -(1 << 30), (1 << 31) - 1, -(1 << 31), (1 << 31) + 1]
for a in nums:
    row = []
    for b in divs:
        q = a
        q //= b
        m = a
        m %= b
        row.append((a // b, a % b, q, m))
    print(a, row)
