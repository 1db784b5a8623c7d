# The same key looked up twice in a row in a set or dict (a test, then an addition or removal),
# with every kind of change to the container, or to another one, made in between.
import gc

# Sets of small ints that wrap around their table, so most probes pass several slots.
def set_rounds(change):
    out = []
    for r in range(6):
        s = set()
        other = set(range(200, 230))
        for i in range(140):
            k = (i * 37 + r) % 97
            present = k in s
            change(s, other, k, i)
            if present:
                s.discard(k)
            else:
                s.add(k)
            out.append(k in s)
        out.append(sorted(s))
    return out


def no_change(s, other, k, i):
    pass


def add_neighbour(s, other, k, i):
    if i % 3 == 0:
        s.add(k + 97)


def remove_neighbour(s, other, k, i):
    if i % 4 == 1:
        s.discard((k + 1) % 97)


def toggle_same(s, other, k, i):
    if i % 5 == 2:
        if k in s:
            s.remove(k)
        else:
            s.add(k)


def pop_first(s, other, k, i):
    if i % 7 == 3 and s:
        s.add(s.pop())


def replace_table(s, other, k, i):
    if i % 9 == 4:
        s.intersection_update(set(range(0, 97, 2)) | {k})
    elif i % 9 == 5:
        s |= {k, k + 1}


def clear_some(s, other, k, i):
    if i == 70:
        s.clear()


def touch_other(s, other, k, i):
    other.add(k)
    other.discard(k + 1)
    t = s.copy()
    t.add(k)


for change in (no_change, add_neighbour, remove_neighbour, toggle_same, pop_first, replace_table, clear_some,
               touch_other):
    res = set_rounds(change)
    print(change.__name__, sum(1 for x in res if x is True), res[-1][:10], len(res[-1]))


# Two sets sharing keys, looked up alternately.
a = set(range(0, 60, 3))
b = set(range(0, 60, 2))
hits = 0
for i in range(300):
    k = (i * 11) % 73
    if k in a:
        b.discard(k)
    else:
        b.add(k)
    if k in b:
        a.discard(k)
    else:
        a.add(k)
    hits += (k in a) + (k in b)
print("pair", hits, sorted(a)[:8], sorted(b)[:8], len(a), len(b))


# A set with objects whose hashes meet the ints'.
class Key:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return self.v

    def __eq__(self, other):
        return isinstance(other, Key) and other.v == self.v


s = set(range(40))
keys = [Key(v) for v in range(40, 80, 3)]
for key in keys:
    s.add(key)
found = 0
for i in range(200):
    k = (i * 13) % 90
    if k in s:
        s.discard(k)
        found += 1
    else:
        s.add(k)
print("objects", found, len(s), sum(1 for key in keys if key in s))


# Dicts of str keys, big enough to be searched through an index.
def dict_rounds(change):
    words = ["w%d" % ((i * 7) % 45) for i in range(400)]
    d = {}
    other = {}
    for i, w in enumerate(words):
        d[w] = d.get(w, 0) + 1
        change(d, other, w, i)
        if d.get(w) is not None and i % 6 == 0:
            d.pop(w)
        if w in d and i % 10 == 3:
            del d[w]
    return sorted(d.items())


def d_no_change(d, other, w, i):
    pass


def d_popitem(d, other, w, i):
    if i % 8 == 5 and d:
        key, value = d.popitem()
        d[key] = value


def d_other(d, other, w, i):
    other[w] = i
    other.pop(w)


def d_update(d, other, w, i):
    if i % 11 == 0:
        d.update({w + "x": i, w: 100})


def d_clear(d, other, w, i):
    if i == 200:
        d.clear()


def d_setdefault(d, other, w, i):
    d.setdefault(w + "y", i)


for change in (d_no_change, d_popitem, d_other, d_update, d_clear, d_setdefault):
    items = dict_rounds(change)
    print(change.__name__, len(items), items[:4], sum(v for k, v in items))


# A str looked up, dropped and collected, then another str (likely at the same address) used for
# an addition, a removal and a lookup. Locals, so that no dict changes in between.
def reuse():
    d = {"k%d" % i: i for i in range(40)}
    seen = []
    for i in range(120):
        s = "k%d" % (i % 55)
        seen.append(d.get(s, -1))
        s = None
        gc.collect()
        t = "k%d" % ((i * 7 + 3) % 55)
        if i % 3 == 0:
            d[t] = i
        elif i % 3 == 1:
            seen.append(d.pop(t, None))
        else:
            seen.append(d.get(t, -2))
    print("reuse", sum(x for x in seen if x is not None), len(d), sorted(d.items())[:5])


reuse()


# A str found, then its key replaced by an equal key of a str subclass, which compares through
# its own method.
class S(str):
    def __eq__(self, other):
        return str(self) == str(other)

    def __hash__(self):
        return hash(str(self))


def replaced_by_subclass():
    d = {"k%d" % i: i for i in range(30)}
    k5 = "k" + str(5)
    first = d.get(k5)
    del d[k5]
    d[S(k5)] = 99
    second = d.get(k5)
    d[k5] = 7
    print("subclass", first, second, d[k5], len(d), sum(1 for k in d if type(k) is S))


replaced_by_subclass()
