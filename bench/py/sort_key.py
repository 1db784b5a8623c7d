x = 12345


def shuffled(n):
    global x
    out = []
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7fffffff
        out.append((x % 1000, "n%d" % (x % 97), x))
    return out


total = 0
for r in range(100):
    data = shuffled(300)
    by_first = sorted(data, key=lambda t: t[0] * 0x80000000 + t[2])
    by_name = sorted(data, key=lambda t: (t[1], t[2]))
    data.sort(key=lambda t: -t[2])
    words = sorted([t[1] for t in data[:60]], key=len)
    total += by_first[r][2] % 1000 + by_name[-1][0] + data[r][0] + len(words[0])
print(total)
