total = 0
for r in range(6000):
    xs = [i * r for i in range(100)]
    ys = [x for x in xs if x & 1]
    zs = [(a, b) for a in range(6) for b in range(a)]
    total += len(ys) + sum(xs) % 97 + len(zs) + len([c for c in "comprehension" if c > "m"])
print(total)
