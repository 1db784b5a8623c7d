# Which special methods a binary operation asks, in which order, when they answer NotImplemented.
log = []


class V:
    def __init__(self, name, answers):
        self.name = name
        self.answers = answers

    def _answer(self, op, other):
        log.append(self.name + "." + op)
        a = self.answers.get(op, NotImplemented)
        return a if a is NotImplemented else "%s(%s)" % (a, getattr(other, "name", other))

    def __iadd__(self, o): return self._answer("iadd", o)
    def __add__(self, o): return self._answer("add", o)
    def __radd__(self, o): return self._answer("radd", o)
    def __mul__(self, o): return self._answer("mul", o)
    def __rmul__(self, o): return self._answer("rmul", o)
    def __lt__(self, o): return self._answer("lt", o)


class L(V):
    pass


class R(V):
    pass


def run(f):
    del log[:]
    try:
        r = f()
    except TypeError:
        r = "TypeError"
    return "%s %s" % (r, log)


def iadd(a, b):
    a += b
    return a


def imul(a, b):
    a *= b
    return a


cases = [
    ({"iadd": "I"}, {}),
    ({"add": "A"}, {}),
    ({}, {"radd": "R"}),
    ({}, {}),
    ({"add": "A"}, {"radd": "R"}),
]
for left, right in cases:
    a, b = L("a", left), R("b", right)
    print(run(lambda: iadd(a, b)), "|", run(lambda: a + b))
a, b = L("a", {}), R("b", {"rmul": "M"})
print(run(lambda: imul(a, b)), run(lambda: a * 3), run(lambda: 3 * b), run(lambda: imul(2, b)))
print(run(lambda: a < b), run(lambda: V("c", {"lt": "L"}) < 5))
print(run(lambda: 5 + V("d", {"radd": "R"})), run(lambda: "s" + V("e", {"radd": "R"})))
print(run(lambda: [1] + V("f", {"radd": "R"})), run(lambda: iadd([1], (2, 3))), run(lambda: 2.5 * V("g", {"rmul": "M"})))


class Box(int):
    def __add__(self, o):
        log.append("box.add")
        return NotImplemented

    def __radd__(self, o):
        log.append("box.radd")
        return 99


print(run(lambda: 2 + Box(1)), run(lambda: Box(1) * 3), run(lambda: Box(1) < 2))


class Seq:
    def __iter__(self):
        log.append("iter")
        return iter([1, 2, 3])


class Has:
    def __contains__(self, x):
        log.append("contains")
        return x == 4


print(run(lambda: 2 in Seq()), run(lambda: 5 in Seq()), run(lambda: "bc" in "abcd"), run(lambda: 3 in {3: 0}))
print(run(lambda: 4 in Has()), run(lambda: 4 not in Has()), run(lambda: 1 in 2.5), run(lambda: 1 in 3), run(lambda: 1 in object()))
print(run(lambda: (1, 2) in {(1, 2)}), run(lambda: [] in [[]]), run(lambda: 2 ** 40 in [2 ** 40]), run(lambda: b"x" in b"xy"))
print(run(lambda: "abc" < "abd"), run(lambda: (1, 2) <= (1, 2)), run(lambda: [2] > [1, 5]), run(lambda: b"a" >= b"b"))
print(run(lambda: 40000 * 40000), run(lambda: -40000 * 40000), run(lambda: 32768 * 32768), run(lambda: 32767 * 32767))
print(run(lambda: imul(46341, 46341)), run(lambda: imul(-1073741824, -1)), run(lambda: 1073741823 + 1), run(lambda: sum([1073741823, 1, -5])))
