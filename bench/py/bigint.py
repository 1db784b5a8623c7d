a, b = 0, 1
for i in range(3000):
    a, b = b, a + b
f = 1
for i in range(1, 400):
    f *= i
m = (1 << 521) - 1
total = 0
for i in range(20000):
    y = (a * (i + 1) + (f >> (i & 63))) % m
    total ^= y & 0xffffffff
    a = (a + y) ^ (i << 40)
print(total, a % 1000000007, f % 998244353, len(str(f)))
