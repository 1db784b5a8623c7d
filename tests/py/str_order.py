# Ordering of strs and bytes made at run time: texts of every length up to past 32 bytes that
# differ at one position, upwards or downwards, by plain and by non-ASCII characters, at two
# neighbouring positions, or only in length.
def made(t):
    return "".join([c for c in t])


rows = 0
trues = 0
for n in range(0, 42, 1):
    base = made("m" * n)
    for k in range(n):
        for c in ("a", "z", "\u00e9", "\x7f", "\u4e2d"):
            other = made(base[:k] + c + base[k + 1:])
            r = (base < other, base > other, base <= other, base >= other,
                 base.encode() < other.encode(), other.encode() > base.encode())
            rows += 1
            trues += sum(1 for v in r if v) * (k + 1) + (r[0] and r[4] and r[5]) * 1000
        if k + 1 < n:
            # Two differences side by side: the first one decides.
            x = made(base[:k] + "ab" + base[k + 2:])
            y = made(base[:k] + "ba" + base[k + 2:])
            rows += 1
            trues += (x < y) + (y > x) * 2 + (x.encode() < y.encode()) * 4 + (x > y) * 8
    longer = made(base + "a")
    r = (base < longer, longer < base, base.encode() < longer.encode(), base <= base, base > base)
    rows += 1
    trues += sum(1 for v in r if v)
print(rows, trues)
print(sorted([made(t) for t in ("b", "a\u00e9", "ab", "a", "", "a\x7f", "\u4e2d", "abcdefgh", "abcdefgi", "abcdefg")]))
print(sorted([made(t).encode() for t in ("zz" * 20, "zz" * 19 + "z", "zz" * 19 + "za", "\u00e9" * 17, "\u00e9" * 16 + "e")]))
