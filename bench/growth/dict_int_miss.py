# dict.fromkeys of consecutive ints, then lookups that miss (they fall among the keys' slots).
N = 1000
d = dict.fromkeys(list(range(N)))
far = 1 << 20
misses = 0
for i in range(N):
    if (i + far) not in d:
        misses += 1
    if d.get(i * 3 + far) is None:
        misses += 1
print(len(d), misses)
