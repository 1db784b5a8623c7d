# sum over lists and tuples, native code stepping built-in iterators, and tuple comparison:
# results, errors and the order of the program's own calls.

log = []


class Num:
    def __init__(self, v):
        self.v = v

    def __add__(self, other):
        log.append(("add", self.v, other if isinstance(other, int) else other.v))
        return Num(self.v + (other if isinstance(other, int) else other.v))

    def __radd__(self, other):
        log.append(("radd", self.v, other))
        return Num(self.v + other)


# Sums on both sides of the small-int limit, with every kind of start value.
big = 1 << 30
cases = [
    [],
    [1, 2, 3],
    (4, 5, 6),
    [big - 1, 1],
    (big - 1, 1, -1),
    [-big, -1],
    [big * big, -big * big, 7],
    [True, True, 3],
    (1 << 62, 1 << 62),
]
for xs in cases:
    print(sum(xs), sum(xs, 10), sum(xs, big), sum(xs, -big))
print(sum((1, 2.5, 3)), sum([0.25, 0.5], 10), sum([[1], [2], [3]], []), sum(((1,), (2,)), ()))

# User objects among the items, and a start value of the program's own.
print(sum([1, Num(2), 3]).v, sum((Num(1), Num(2)), Num(10)).v, log)
log.clear()


class Grow:
    def __init__(self, target):
        self.target = target

    def __radd__(self, other):
        if len(self.target) < 6:
            self.target.append(1)
        return other + 100


class Shrink:
    def __init__(self, target):
        self.target = target

    def __radd__(self, other):
        self.target.clear()
        return other + 1000


# The list changes while sum walks it: sum sees the change, as the list's iterator would.
xs = [1]
xs.append(Grow(xs))
print(sum(xs), len(xs))
xs = [1, 2]
xs.insert(1, Shrink(xs))
xs.append(5)
print(sum(xs), xs)


class MyList(list):
    def __iter__(self):
        log.append("iter")
        return iter([100, 200])


class MyTuple(tuple):
    def __iter__(self):
        log.append("titer")
        return iter((7,))


print(sum(MyList([1, 2, 3])), sum(MyTuple((1, 2, 3))), log)
log.clear()

for bad in ([1, "a"], ("a", "b"), [None], ([1], 2)):
    try:
        sum(bad)
    except TypeError:
        print("TypeError", bad)

# Native consumers stepping list, tuple, str and range iterators, fresh and part-way.
it = iter([1, 2, 3, 4, 5])
next(it)
print(sum(it), list(it), sum(it))
it = iter((5, 6, 7))
next(it)
print(list(it), tuple(iter("abc")), max(iter(range(3, 9))), min(iter("hello")))
it = iter("wxyz")
next(it)
print("-".join(it), sorted(iter([3, 1, 2])), sum(iter(range(10))))
xs = [1, 2, 3]
it = iter(xs)
next(it)
xs.append(4)
print(list(it))
xs = [1, 2, 3, 4]
it = iter(xs)
next(it)
del xs[1:]
print(list(it))


def gen_of(seq):
    for v in seq:
        yield v


print(sum(map(lambda v: v * 2, [1, 2, 3])), sum(zip((1, 2), (3, 4)), ()), sum(gen_of((1, 2, 3))))

# Tuple comparisons of small ints, strs (fixed and built), floats, big ints and mixed lengths.
s1 = "n%d" % 12
s2 = "n%d" % 12
s3 = "n%d" % 3
pairs = [
    ((1, 2), (1, 3)),
    ((1, 2), (1, 2)),
    ((1, 2), (1, 2, 0)),
    ((), ()),
    ((), (0,)),
    ((-5,), (5,)),
    ((s1, 1), (s2, 1)),
    ((s1, 1), (s3, 1)),
    (("abc",), ("abd",)),
    (("ab",), ("abc",)),
    (("b",), (s1,)),
    (("n12", 2), (s1, 1)),
    (("\u00e9",), ("z",)),
    ((1, 2.0), (1, 2)),
    ((1 << 40, 1), (1 << 40, 0)),
    ((1, "a"), (1, "a", None)),
    ((True, 1), (1, True)),
    (((1, 2), 3), ((1, 2), 4)),
    ((big - 1,), (-big,)),
    ((1 << 40, 1), (1 << 40, 2)),
    ((-(1 << 40), "a"), (5, "a")),
    ((big, 0), (big - 1, 9)),
    ((-big, 1), (-(big - 1) - 1, 0)),
    ((1 << 64, 0), (1 << 64, 0.5)),
    ((2.5, 1 << 40), (2.5, 1 << 41)),
    ((1 << 40,), (float(1 << 40),)),
    ((True, 1 << 40), (1, 1 << 40)),
]
for a, b in pairs:
    print(a < b, a <= b, a > b, a >= b, a == b, a != b)
for a, b in [((1, "a"), (1, 2)), (("a",), (1,)), ((None,), (None,))]:
    print(a == b, a != b)
    try:
        print(a < b)
    except TypeError:
        print("TypeError")


class Loud(str):
    def __eq__(self, other):
        log.append(("eq", str(self), str(other)))
        return str(self) == str(other)

    def __lt__(self, other):
        log.append(("lt", str(self), str(other)))
        return str(self) < str(other)

    def __gt__(self, other):
        log.append(("gt", str(self), str(other)))
        return str(self) > str(other)


class LoudInt(int):
    def __eq__(self, other):
        log.append(("ieq", int(self), int(other)))
        return int(self) == int(other)

    def __gt__(self, other):
        log.append(("igt", int(self), int(other)))
        return int(self) > int(other)


print((Loud("a"), 1) < ("a", 2), ("b", 1) < (Loud("a"), 1), (LoudInt(3), 1) <= (3, 0), (1, LoudInt(2)) == (1, 2), log)
log.clear()
print((LoudInt(1 << 40), 1) < (1 << 40, 2), (1 << 41, 0) == (LoudInt(1 << 40), 5), log)
log.clear()


class RevTuple(tuple):
    def __lt__(self, other):
        log.append("rlt")
        return tuple(other) < tuple(self)


# Sort keys: plain tuples, tuples holding the program's objects, and a tuple subclass.
data = [(3, "c"), (1, "b"), (3, "a"), (1, "b"), (2, "z")]
print(sorted(data), sorted(data, reverse=True), sorted(data, key=lambda t: (t[1], t[0])))
print(sorted([(Loud("b"),), (Loud("a"),)]), len(log) > 0)
log.clear()
print(sorted([RevTuple((1,)), RevTuple((3,)), RevTuple((2,))]), len(log) > 0)
log.clear()


# List methods on a plain list, on an instance of a class derived from list, and refused for others.
class SubList(list):
    pass


for name in ("append", "pop", "reverse", "sort", "copy", "index", "clear"):
    args = (3,) if name in ("append", "index") else ()
    sub = SubList([3, 1, 2])
    plain = [5, 3, 4]
    print(name, getattr(sub, name)(*args), sub, getattr(list, name)(plain, *args), plain, len(sub), sub[0:2])
    for obj in (5, "ab", (1, 2)):
        try:
            getattr(list, name)(obj, *args)
        except TypeError:
            print(name, type(obj).__name__, "TypeError")


# range arguments: small ints, bools, big ints, int subclasses and objects that are not ints.
class Count(int):
    pass


for args in [(5,), (2, 9), (9, 2, -3), (True, 4), (0, Count(7), Count(2)), (-(1 << 30), -(1 << 30) + 3)]:
    r = range(*args)
    print(list(r), len(r), r.start, r.stop, r.step, bool(r))
for args in [(1.5,), ("3",), (0, 5, 0), (None, 3)]:
    try:
        print(list(range(*args)))
    except (TypeError, ValueError, OverflowError) as e:
        print(type(e).__name__)


# Searches by value: small ints found by their word, and every other pair compared in full, in
# the program's order, against lists that the comparisons change.
big = 1 << 30
neg_small = -big  # an int object holding the small-int minimum
for seq in ([4, 7, 4, 9], (4, 7, 4, 9), [1.0, True, 1, neg_small, -(1 << 30)], (2.5, 3, 3.0)):
    for value in (4, 9, 1, 3, -(1 << 30), neg_small, 3.0, True, 8):
        try:
            where = seq.index(value)
        except ValueError:
            where = "missing"
        print(type(seq).__name__, value, where, seq.count(value))
print([5, 6, 7].index(7, 1), [5, 6, 7].index(5, -3, 2), (5, 6, 7, 6).index(6, 2), [7, 7, 7].count(7))
for args in ((7, 0, 2), (6, 2), (9,)):
    for seq in ([5, 6, 7], (5, 6, 7)):
        try:
            print(seq.index(*args))
        except ValueError:
            print("ValueError")


class Eq:
    def __init__(self, name, answer, shrink=None):
        self.name, self.answer, self.shrink = name, answer, shrink

    def __eq__(self, other):
        log.append((self.name, other))
        if self.shrink:
            self.shrink.pop()
        return self.answer


seq = [1, Eq("a", False), 2, Eq("b", True), 3]
print(seq.index(3), seq.count(2), seq.count(3), (1, Eq("c", False), 3).index(3), log)
log.clear()
seq = [Eq("d", False), 5, 6, 5]
seq[0].shrink = seq
print(seq.count(5), len(seq), seq[1:], log)
log.clear()
seq = [8, Eq("e", False), 8, 9, 8]
seq[1].shrink = seq
print(seq.index(9), len(seq), seq[2:], log)
log.clear()
seq = [4, Eq("f", False), 8, 4]
seq.remove(8)
seq.remove(4)
print(len(seq), seq[-1], log)
log.clear()


# Tuples of every short length, made from items and filled in by their makers.
import struct

for n in range(7):
    items = list(range(10, 10 + n))
    t = tuple(items)
    print(n, t, t[:n], t[1:], t + t[:1], t * 2 == tuple(items * 2), hash(t) == hash(tuple(items)), struct.unpack("<%dB" % n, bytes(items)))
print((n,), (n, 2), (n, 2, 3), (n, 2, 3, 4), (n, 2, 3, 4, 5), divmod(n, 4), tuple("abcd"), tuple(range(n - 2)))
print([], [n], [n, 2], [n, 2, 3], [n, 2, 3, 4], [n, 2, 3, 4, 5], [[n] * k for k in range(6)], items[:], items[2:5], items.copy())
