# Strs and bytes made by + and += hash and compare as the same texts made another way: every
# head length and content, heads whose hash is ambiguous, texts past the name length limit, and
# results that are names of the program.
def other(t):
    return "".join([c for c in t])


heads = ["", "a", "ab", "abc", "name", "w1", "x" * 40, "y" * 254, "z" * 300, "caf\u00e9"]
heads += ["k%d" % i for i in range(120)]


def low_byte(t):
    h = 5381
    for b in t.encode():
        h = (h * 33 ^ b) & 0xff
    return h


# Heads whose stored hash is 1 stand for a low byte of 0 or of 1.
heads += [t for t in ("h%d" % i for i in range(3000)) if low_byte(t) == 0][:4]
heads += [t for t in ("h%d" % i for i in range(3000)) if low_byte(t) == 1][:4]
tails = ["", "c", "1", "xyz", "\u4e2d", "q" * 17, "r" * 260]
bad = 0
seen = {}
for h in heads:
    for t in tails:
        s = h + t
        u = h
        u += t
        o = other(s)
        if hash(s) != hash(o) or hash(u) != hash(o) or s != o or u != o:
            bad += 1
        if len(s) < 40:
            seen[s] = seen.get(s, 0) + 1
        b = h.encode() + t.encode()
        if hash(b) != hash(o.encode()) or b != o.encode():
            bad += 1
found = sum(1 for h in heads for t in tails if len(h + t) < 40 and other(h + t) in seen)
print(bad, len(seen), found, len(heads) * len(tails))
# Names of this program made by joining their parts.
names = {"abc": 1, "name": 2, "heads": 3, "other": 4}
print([names.get(p + q) for p, q in (("ab", "c"), ("na", "me"), ("he", "ads"), ("oth", "er"), ("x", "y"))])
print(len(set(h + "!" for h in heads)), len({(h + "!").encode() for h in heads}))
