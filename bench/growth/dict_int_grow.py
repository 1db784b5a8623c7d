# An int-keyed dict grown one key at a time, read back and emptied.
N = 10000
d = {}
for i in range(N):
    d[i * 7] = i
t = 0
for i in range(N):
    t += d[i * 7]
for i in range(0, N, 2):
    del d[i * 7]
print(len(d), t)
