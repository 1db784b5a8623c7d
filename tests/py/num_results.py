# Big-int results of every size around the small/large boundary of the result record, kept
# alive across collections and used again, so a result's digits must stay its own.
import gc

edges = []
for bits in (30, 31, 32, 63, 64, 65, 112, 113, 129):
    edges += [(1 << bits) - 1, 1 << bits, -(1 << bits), -(1 << bits) + 1]
edges += [0, 1, -1, 12345, -98765]

kept = []
for x in edges:
    for y in edges[::8]:
        kept.append(x + y)
        kept.append(x - y)
        kept.append(x * y)
        kept.append(x & y)
        kept.append(x | y)
        kept.append(x ^ y)
    for s in (0, 16, 17, 64):
        kept.append(x << s)
        kept.append(x >> s)
    kept.append(-x)
    kept.append(abs(x))
    kept.append(~x)
gc.collect()
junk = [bytes(40) for _ in range(200)]
gc.collect()

check = 0
for i, v in enumerate(kept):
    check = (check * 31 + v % 1000000007 + (v >> 90) % 65537) % (1 << 61)
print(len(kept), check)
print(kept[:8])
print(max(kept), min(kept))

# Results that go back to small ints, and results used at once as operands.
big = 1 << 70
print((big + 5) - big, (big * 3) // big, (big | 1) & 0xff, -(big ^ (big + 9)))
acc = 0
for i in range(300):
    acc = (acc + i * i * i * 100003) ^ (acc >> 13)
print(acc)
