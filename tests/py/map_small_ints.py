# Dicts and sets of small ints, full and emptied through deletion, with keys of other kinds among
# them that compare equal to ints: every answer is checked against a plain list model.
def check(label, n, step):
    d = {}
    s = set()
    model = []
    bad = 0
    for i in range(n * 3):
        k = (i * step) % (n + 7) - 3
        if k in model:
            model.remove(k)
            del d[k]
            s.discard(k)
        else:
            model.append(k)
            d[k] = k * 2
            s.add(k)
        for probe in (k, k + 1, -k - 1):
            if (probe in d) != (probe in model) or (probe in s) != (probe in model):
                bad += 1
            if d.get(probe, None) != (probe * 2 if probe in model else None):
                bad += 1
    print(label, n, len(d), len(s), sorted(d) == sorted(model), sorted(s) == sorted(model), bad)


for n in (1, 2, 3, 5, 8, 12, 17, 30, 60, 100):
    check("grow", n, 7)
    check("dense", n, 1)


# Tables filled to the last slot, then asked for keys they lack.
for size in (2, 4, 6, 8, 10, 12, 17, 23):
    d = {i * 5: i for i in range(size)}
    s = {i * 5 for i in range(size)}
    print("full", size, [x in d for x in (0, 1, 5, size * 5, -5)], [x in s for x in (0, 1, 5, size * 5, -5)],
          d.pop(5, "none"), d.pop(5, "none"), len(d), 5 in d, (size - 1) * 5 in d)

# Keys that equal small ints without being small ints.
class Five:
    def __hash__(self):
        return 5

    def __eq__(self, other):
        return other == 5


d = {1.0: "float", True: "bool?", 2: "int", Five(): "five"}
print("others", len(d), d[1], d[1.0], d[True], d[2], d.get(2.0), d[5], 5 in d, 6 in d)
s = {1.0, 3, Five(), 7}
print("others set", len(s), 1 in s, True in s, 5 in s, 3.0 in s, 4 in s)
s.discard(1)
s.discard(5)
print("discarded", len(s), 1 in s, 5 in s, sorted(x for x in s if isinstance(x, int)))

# Symmetric difference adds what is absent and removes what is present in one pass.
a = set(range(0, 40, 2))
a ^= set(range(0, 40, 3))
print("symdiff", sorted(a))
a -= set(range(10))
a |= {-1, -2, 2 ** 30 - 1, -(2 ** 30)}
print("edges", len(a), -1 in a, 2 ** 30 - 1 in a, -(2 ** 30) in a, 2 ** 30 in a, sorted(a)[:4])
e = {k: -k for k in a}
for k in list(e):
    if k % 5 == 0:
        del e[k]
print("edges dict", len(e), sorted(e.items())[:3], e.get(-(2 ** 30)), e.get(2 ** 30 - 1), 25 in e)

# Runs of ints with one other key placed at every offset of the run; the probes for absent ints
# and for the key itself walk over the whole run.
for other in ("x", 2.5, Five()):
    for at in range(12):
        keys = list(range(at)) + [other] + list(range(at, 11))
        d = dict.fromkeys(keys, 0)
        s = set(keys)
        print("run", type(other).__name__, at, [x in d for x in (0, at, 10, 11, 40, -1)],
              [x in s for x in (0, at, 10, 11, 40, -1)], other in d, other in s, len(d), len(s))
