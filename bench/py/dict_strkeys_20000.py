# A dict of 20,000 str keys: each "key%d" stored, then every key read back 15 times. Wants a
# heap of 64 MiB, which its .args file asks of pyrun.
n = 20000
d = {}
for i in range(n):
    d["key%d" % i] = i
total = 0
for r in range(15):
    for i in range(n):
        total += d["key%d" % i]
print(total, len(d))
