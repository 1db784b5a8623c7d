total = 0
for r in range(24):
    words = []
    for i in range(6000):
        words.append("w%d" % ((i + r) % 500))
    counts = {}
    for w in words:
        counts[w] = counts.get(w, 0) + 1
    text = " ".join(sorted(counts))
    total += len(text) + len(counts) + max(counts.values())
print(total, text[:12].upper())
