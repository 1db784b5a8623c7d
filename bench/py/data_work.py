words = []
for i in range(6000):
    words.append("w%d" % (i % 500))
counts = {}
for w in words:
    counts[w] = counts.get(w, 0) + 1
text = " ".join(sorted(counts))
print(len(text), len(counts), max(counts.values()), text[:12].upper())
