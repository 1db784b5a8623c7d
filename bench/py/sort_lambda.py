# 6,000 ints sorted with a key lambda, again and again: each comparison calls the lambda anew, so
# this is the cost of one call of a small function from native code.
x = 2463534242
data = []
for i in range(6000):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    data.append(x >> 8)
total = 0
for r in range(160):
    out = sorted(data, key=lambda v: v ^ 0x2A5A5)
    total = (total * 31 + out[r] + out[-1 - r] + out[3000]) & 0xFFFFFFFF
    data[r] = out[r * 7] + r
print(total, len(out))
