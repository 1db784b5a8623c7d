# list.sort() of ints already in order, and then of the same list reversed.
N = 10000
l = list(range(N))
l.sort()
r = list(range(N, 0, -1))
r.sort()
print(l[0] + l[-1] * 3, r[0], r[-1], r[N // 2])
