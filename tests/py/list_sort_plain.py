# Sorting small ints and strs, which compare without calls, beside values that do not.
def model(items, reverse=False):
    out = []
    for x in items:
        i = 0
        while i < len(out) and ((out[i] > x) if reverse else not (x < out[i])):
            i += 1
        out.insert(i, x)
    return out


x = 7
ints, strs = [], []
for i in range(300):
    x = (x * 1103515245 + 12345) & 0x3fffffff
    ints.append(x % 2000 - 1000 if i % 3 else x - 2 ** 29)
    strs.append(["w%d" % (x % 50), "".join(["caf", "\u00e9"][: x % 2 + 1]), "", "w" + "5" * (x % 4), "append"][x % 5])
wide = [v * 2 ** (i % 70) + i for i, v in enumerate(ints[:120])] + [True, False, 2 ** 64, -(2 ** 64), 2 ** 30]
for items in (ints, strs, [2 ** 30 - 1, -(2 ** 30), 0, 2 ** 40, -(2 ** 40), 1.5, 7.0], wide):
    print(sorted(items) == model(items), sorted(items, reverse=True) == model(items, True), sorted(items)[:3])
strs.sort(key=len)
print([len(s) for s in strs[:5]], [len(s) for s in strs[-3:]])


class Loud:
    calls = 0

    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        Loud.calls += 1
        return self.v < other.v


objs = [Loud(v) for v in ints[:50]]
print([o.v for o in sorted(objs)] == sorted(ints[:50]), Loud.calls > 0)
for bad in ([1, "a"], ["a", 1], ["a", b"a"]):
    try:
        sorted(bad)
    except TypeError:
        print("TypeError")


# Keys of one type that orders itself: subclasses of int and str, lists, and big ints mixed with
# small ones.
class RevInt(int):
    def __lt__(self, other):
        return int(other) < int(self)


class RevStr(str):
    def __lt__(self, other):
        return str(other) < str(self)


print(sorted([RevInt(v) for v in (3, 1 << 40, 2, -(1 << 35))]), sorted(RevStr(s) for s in ("b", "a", "c")))
print(sorted([[2, 1], [1, 5], [1, 2, 0], []]), sorted([(1 << 40) + 1, 1 << 40, 3, -(1 << 40), -3], key=lambda v: -v))
print(sorted(["b", "a" * 3, "ab"[:1], "abc"[1:], "a" * 3 + "b"]), sorted([(2, "b"), (2, "a"), (1 << 40, "a"), (2,)]))
