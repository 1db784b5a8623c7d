# list.sort() of floats already in order, then reversed, then shuffled by a fixed step.
N = 3000
l = [i * 0.5 for i in range(N)]
l.sort()
r = [i * 0.25 for i in range(N, 0, -1)]
r.sort()
s = [((i * 7919) % N) * 1.5 for i in range(N)]
s.sort()
print(l[-1], r[0], r[-1], s[N // 3])
