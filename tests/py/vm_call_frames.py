# Calls whose frames are bound without the general binder, next to the calls that still need it:
# plain functions and closures of every small shape, and the errors of the shapes around them.


def show(label, f, *args, **kw):
    try:
        print(label, f(*args, **kw))
    except NameError:
        print(label, "NameError")
    except Exception as e:
        print(label, type(e).__name__)


def f0():
    return "f0"


def f1(a):
    return a


def f3(a, b, c):
    return (a, b, c)


def f5(a, b, c, d, e):
    return a + b + c + d + e


def f7(a, b, c, d, e, f, g):
    return [a, b, c, d, e, f, g]


def fdef(a, b=10):
    return a * b


def fexc(a):
    try:
        return 1 // a
    except ZeroDivisionError:
        return "div"


def funbound(a):
    if a:
        x = 1
    return x


def fbig(a, b):
    # Enough locals and stack for a frame of more than 16 slots.
    c = a + 1; d = c + 1; e = d + 1; f = e + 1; g = f + 1; h = g + 1; i = h + 1
    j = i + 1; k = j + 1; m = k + 1; n = m + 1; o = n + 1; p = o + 1; q = p + 1
    r = q + 1; s = r + 1; t = s + 1
    return [a, b, c, d, e, f, g, h, i, j, k, m, n, o, p, q, r, s, t][-1] + b


for label, f, args in [
    ("f0", f0, ()), ("f0 extra", f0, (1,)),
    ("f1", f1, (5,)), ("f1 none", f1, ()), ("f1 two", f1, (1, 2)),
    ("f3", f3, (1, 2, 3)), ("f3 short", f3, (1, 2)),
    ("f5", f5, (1, 2, 3, 4, 5)), ("f5 long", f5, (1, 2, 3, 4, 5, 6)),
    ("f7", f7, tuple(range(7))), ("f7 short", f7, tuple(range(6))),
    ("fdef both", fdef, (3, 4)), ("fdef one", fdef, (3,)), ("fdef none", fdef, ()),
    ("fexc ok", fexc, (2,)), ("fexc div", fexc, (0,)),
    ("funbound set", funbound, (1,)), ("funbound unset", funbound, (0,)),
    ("fbig", fbig, (1, 2)),
]:
    show(label, f, *args)
show("f1 kw", f1, a=7)
show("f3 kw", f3, 1, 2, c=3)
show("f1 bad kw", f1, b=1)


def outer(k):
    # Closures of one to six parameters counting the cells, with a cell that is a parameter and
    # one that is not.
    def c0():
        return k

    def c1(a):
        return k + a

    def c2(a, b):
        return (k, a, b)

    def c5(a, b, c, d, e):
        return k + a + b + c + d + e

    def cdef(a, b=100):
        return k + a + b

    def ccell(a):
        total = 0

        def inner():
            return total + a + k
        total = 5
        return inner()

    def cgen(n):
        for i in range(n):
            yield i + k

    def ctwo(a):
        x = a * 2

        def inner(b):
            return (k, x, b)
        return inner(7)

    return c0, c1, c2, c5, cdef, ccell, cgen, ctwo


c0, c1, c2, c5, cdef, ccell, cgen, ctwo = outer(1000)
for label, f, args in [
    ("c0", c0, ()), ("c0 extra", c0, (1,)),
    ("c1", c1, (1,)), ("c1 none", c1, ()),
    ("c2", c2, (1, 2)), ("c2 short", c2, (1,)), ("c2 long", c2, (1, 2, 3)),
    ("c5", c5, (1, 2, 3, 4, 5)), ("c5 short", c5, (1, 2, 3, 4)),
    ("cdef both", cdef, (1, 2)), ("cdef one", cdef, (1,)),
    ("ccell", ccell, (3,)), ("ctwo", ctwo, (3,)),
]:
    show(label, f, *args)
show("c2 kw", c2, 1, b=2)
show("c1 bad kw", c1, z=2)
print("cgen", list(cgen(3)), sum(cgen(4)))


def counter():
    n = 0

    def inc(d):
        nonlocal n
        n += d
        return n
    return inc


inc = counter()
print("inc", [inc(i) for i in range(5)])


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y


class Point3(Point):
    def __init__(self, x, y, z):
        super().__init__(x, y)
        self.z = z

    def norm1(self):
        return abs(self.x) + abs(self.y) + abs(self.z)


p = Point3(1, -2, 3)
print("point", p.x, p.y, p.z, p.norm1())
show("point short", Point3, 1, 2)
bound = p.norm1
print("bound", bound(), sorted([3, 1, 2], key=lambda v: -v))


# Deep recursion through plain functions and closures ends in the same error, and the interpreter
# goes on afterwards with its stacks back where the handler left them.
def down(n):
    return down(n + 1)


def make_down():
    def d(n):
        return d(n + 1)
    return d


for g in (down, make_down()):
    try:
        g(0)
    except RuntimeError:
        print("deep", "RuntimeError")
print("after", f3(1, 2, 3), c2(4, 5))


# The keyword binder: defaults filled where keywords left parameters unbound, missing ones
# refused, keyword-only parameters taken from their defaults or refused.
def fk(a, b, c=30, d=40, *, e, f=60, g=70):
    return (a, b, c, d, e, f, g)


for label, args, kw in [
    ("fk all", (1, 2, 3, 4), {"e": 5, "f": 6, "g": 7}),
    ("fk defaults", (1, 2), {"e": 5}),
    ("fk kw pos", (1,), {"b": 2, "d": 4, "e": 5}),
    ("fk only kw", (), {"a": 1, "b": 2, "e": 5, "g": 7}),
    ("fk miss a", (), {"b": 2, "e": 5}),
    ("fk miss b", (1,), {"c": 3, "e": 5}),
    ("fk miss e", (1, 2), {"f": 6}),
    ("fk twice", (1, 2), {"a": 1, "e": 5}),
    ("fk unknown", (1, 2), {"e": 5, "z": 0}),
    ("fk long", (1, 2, 3, 4, 5), {"e": 5}),
]:
    show(label, lambda: fk(*args, **kw))
