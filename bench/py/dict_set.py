total = 0
for r in range(1200):
    counts = {}
    seen = set()
    for i in range(120):
        k = (i * 37 + r) % 90
        counts[k] = counts.get(k, 0) + 1
        if k in seen:
            seen.discard(k)
        else:
            seen.add(k)
        if i % 4 == 0:
            counts.pop(k ^ 1, None)
    tags = {"t%d" % (i % 40): i for i in range(60)}
    del tags["t3"]
    total += len(counts) + len(seen) + sum(counts.values()) + sum(seen) + len(tags) + tags["t7"]
    total += len(seen & {1, 2, 3, 5, 8, 13}) + len(seen | {100})
print(total)
