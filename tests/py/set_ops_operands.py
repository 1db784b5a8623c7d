# Set operators and methods take sets, frozensets and other iterables alike.
class Key:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return hash(self.v)

    def __eq__(self, other):
        return isinstance(other, Key) and self.v == other.v

    def __repr__(self):
        return "K%d" % self.v


def gen(xs):
    for x in xs:
        yield x


base = [1, 2, 3, 5, 8, 13, 40, 41, 99]
others = [
    ("set", lambda xs: set(xs)),
    ("frozenset", lambda xs: frozenset(xs)),
    ("list", lambda xs: list(xs)),
    ("gen", gen),
]
for name, make in others:
    for xs in ([], [2, 5, 100], base, [7] * 3, list(range(30))):
        a = set(base)
        res = []
        if name in ("set", "frozenset"):
            o = make(xs)
            res += [sorted(a | o), sorted(a & o), sorted(a - o), sorted(a ^ o)]
            f = frozenset(base)
            res += [sorted(f | o), sorted(f & o), sorted(f - o), sorted(f ^ o)]
        for op in ("union", "intersection", "difference", "symmetric_difference",
                   "update", "intersection_update", "difference_update",
                   "symmetric_difference_update"):
            s = set(base)
            r = getattr(s, op)(make(xs))
            res.append((op, sorted(s), None if r is None else sorted(r)))
        print(name, len(xs), res)

# Operands that are the set itself.
def ior(s):
    s |= s
    return s
def iand(s):
    s &= s
    return s
def isub(s):
    s -= s
    return s
def ixor(s):
    s ^= s
    return s
for f in (ior, iand, isub, ixor):
    s = set(base)
    print(f.__name__, sorted(f(s)), sorted(s | s), sorted(s & s))

# A set walked as an operand holds objects with their own __eq__, and sentinels left by removals.
a = {Key(i) for i in range(0, 40, 3)}
b = {Key(i) for i in range(0, 60, 2)}
for i in range(0, 60, 4):
    b.discard(Key(i))
print(sorted(k.v for k in a | b), sorted(k.v for k in a & b), sorted(k.v for k in a - b), sorted(k.v for k in a ^ b))
