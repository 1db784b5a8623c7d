# A dict of 2,000 str keys: each "key%d" stored, then every key read back 150 times. Str keys
# keep 8-bit hashes, so past 255 slots every probe starts in the first slots of the table.
n = 2000
d = {}
for i in range(n):
    d["key%d" % i] = i
total = 0
for r in range(150):
    for i in range(n):
        total += d["key%d" % i]
print(total, len(d))
