# Dicts keyed by small ints from 0 up, big enough to be indexed by the ints' values, through
# growth, removals, keys that end that indexing and keys that equal ints without being ones.
def churn(extra):
    d = {}
    out = []
    for r in range(3):
        for i in range(400):
            k = (i * 37 + r * 11) % 300
            d[k] = d.get(k, 0) + i
            if i % 5 == 0:
                d.pop((k * 7) % 300, None)
            if i % 9 == 0 and k in d:
                del d[k]
            if i == 150:
                extra(d, k)
            out.append(d.get((k + 1) % 300, -1))
    keys = sorted(repr(kv) for kv in d.items())
    return sum(out), len(d), keys[:6], keys[-3:]


def nothing(d, k):
    pass


def negative(d, k):
    d[-5] = 1


def past_range(d, k):
    d[4095] = 1
    d[4096] = 2
    d[1 << 40] = 3


def a_str(d, k):
    d["x"] = 4


def equal_float(d, k):
    d[float(k)] = 5
    d[2.0] = 6


def as_bool(d, k):
    d[True] = 7
    d[False] = 8


def pop_item(d, k):
    key, value = d.popitem()
    d[key] = value


def cleared(d, k):
    d.clear()


def copied(d, k):
    e = d.copy()
    e[k] = -1
    d.update(e)


for extra in (nothing, negative, past_range, a_str, equal_float, as_bool, pop_item, cleared, copied):
    print(extra.__name__, churn(extra))

# Two dicts of the same ints taking turns, so each finds entries the other left.
a = {i: i for i in range(0, 200, 2)}
b = {i: -i for i in range(1, 200, 2)}
total = 0
for i in range(2000):
    k = (i * 13) % 200
    total += a.get(k, 1000) + b.get(k, 2000)
    if i % 3 == 0:
        a[k] = b.pop(k, 0) + 1
    else:
        b[k] = a.pop(k, 0) - 1
print("pair", total, len(a), len(b), sorted(a)[:5], sorted(b)[:5])

# Lookups by values that equal ints: bools, floats and big ints.
d = {i: str(i) for i in range(64)}
print(d[True], d[1.0], d[False], d.get(63.0), d.get(64.0), d.get(2 ** 70), 1 in d, 1.5 in d)
