# Big ints: the factorials up to 499 with the decimal text of many of them, then modular steps on
# 200-bit ints.
total = 0
for r in range(30):
    f = 1
    for i in range(2, 500):
        f *= i
        if i % 7 == r % 7 and i > 20:
            s = str(f)
            total = (total * 131 + len(s) + int(s[:6]) + int(s[-9:-4])) % 1000000007
    total = (total + len(str(f)) + len(str(-f - r))) % 1000000007
m = (1 << 200) - 75
a = (1 << 199) + 12345
b = 3**120
for i in range(30000):
    a = (a * b + i) % m
    b = (b * b + a) % m
    total ^= a & 0xFFFF
print(total, a % 1000003, len(str(a)), str(-b)[:12])
