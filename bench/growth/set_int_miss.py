# A set of consecutive ints, then lookups that miss.
N = 1000
s = set(range(N))
far = 1 << 20
misses = 0
for i in range(N):
    if (i + far) not in s:
        misses += 1
    if -i - 1 not in s:
        misses += 1
print(len(s), misses)
