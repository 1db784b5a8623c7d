words = ["alpha", "beta", "gamma", "delta", "epsilon"]
counts = {}
acc = []
n = 0
for i in range(120000):
    w = words[i % 5]
    if w.startswith("e") or w.endswith("a"):
        n += 1
    n += w.find("l") + w.count("a")
    counts[w] = counts.get(w, 0) + 1
    acc.append(i & 255)
    if len(acc) >= 64:
        acc.reverse()
        n += acc.index(acc[-1]) + acc.pop()
        acc.clear()
print(n, sorted(counts.items()))
