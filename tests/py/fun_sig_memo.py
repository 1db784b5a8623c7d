# Keyword and default calls of functions made afresh, each after the last one was collected so that
# new code comes to lie where freed code lay, and of more functions than are remembered, in turn:
# every call binds by the signature of the function it calls.
import gc

srcs = [
    "def f(a, b=1, *, c=2):\n    return (a, b, c)\n",
    "def f(a, *, b=1, c=2):\n    return (a, b, c)\n",
    "def f(b, a=1, *, c=2):\n    return (a, b, c)\n",
    "def f(a, b=1, *, d=2):\n    return (a, b, d)\n",
    "def f(a, b, *, c=2):\n    return (a, b, c)\n",
    "def f(a, b=1, c=3):\n    return (a, b, c)\n",
]
calls = [
    lambda f: f(5, c=9),
    lambda f: f(5, b=7),
    lambda f: f(a=3, b=4),
    lambda f: f(6),
]


def attempt(call, f):
    try:
        return call(f)
    except TypeError:
        return "TypeError"


rows = []
for k in range(36):
    gc.collect()
    ns = {}
    exec(srcs[k % len(srcs)], ns)
    rows.append([attempt(c, ns["f"]) for c in calls])
for row in rows[:len(srcs)]:
    print(row)
print(rows == rows[:len(srcs)] * 6)

# Twelve signatures, from one to four positional defaults and up to two keyword-only ones.
fs = []
for i in range(12):
    pos = ", ".join("p%d=%d" % (j, 10 * i + j) for j in range(i % 4 + 1))
    kw = "".join(", k%d=%d" % (j, 100 + j) for j in range(i % 3))
    body = "    return (%s)\n" % ", ".join(["p%d" % j for j in range(i % 4 + 1)] + ["k%d" % j for j in range(i % 3)])
    ns = {}
    exec("def g(%s, *%s%s):\n%s" % (pos, "" if i % 3 else ", k9=9", kw, body), ns)
    fs.append(ns["g"])
for rounds in range(3):
    print([attempt(lambda g: g(-1, p0=-2), g) for g in fs])
    print([g(-1) for g in fs])
    print([attempt(lambda g: g(k1=-3), g) for g in fs])

# Signatures of five to eight parameters, called by their last names and by all but the first.
wide = []
for n in range(5, 9):
    names = ["w%d_%d" % (n, j) for j in range(n)]
    ns = {}
    exec("def h(%s, *, %s=-1):\n    return (%s)\n" % (", ".join(names[:-1]), names[-1], ", ".join(names)), ns)
    wide.append((ns["h"], names))
for rounds in range(2):
    for h, names in wide:
        args = list(range(len(names) - 2))
        print(h(*args, **{names[-2]: 50, names[-1]: 60}), attempt(lambda h: h(*args, **{names[-1]: 1}), h))
        print(h(0, **{name: 10 * k for k, name in enumerate(names) if k}), attempt(lambda h: h(*args, **{names[1]: 7}), h))

# Parameter names that come late in a module's name table, whose indexes take two bytes.
filler = "".join("n%d = %d\n" % (i, i) for i in range(150))
ns = {}
exec(filler + "def late(late_a, late_b=2, *, late_c=3):\n    return (late_a, late_b, late_c)\n", ns)
late = ns["late"]
for rounds in range(3):
    print(late(1, late_c=9), late(late_b=5, late_a=4), attempt(lambda f: f(1, late_x=0), late))

# Keyword calls of one function in more shapes than it keeps, with the same names in either order,
# each shape again after the others; and shapes that look alike but must fail.
def kw3(a, b=2, c=3, *, d=4, e=5):
    return (a, b, c, d, e)


shapes = [
    lambda: kw3(1, c=30),
    lambda: kw3(1, b=20),
    lambda: kw3(1, d=40, e=50),
    lambda: kw3(1, e=50, d=40),
    lambda: kw3(1, 2, e=50),
    lambda: kw3(a=1, e=50),
    lambda: kw3(e=1, a=50),
    lambda: kw3(1, a=10),
    lambda: kw3(1, 2, 3, 4, d=5),
    lambda: kw3(b=1),
    lambda: kw3(1, x=1),
    lambda: kw3(1, c=3, b=2, e=5, d=4),
    lambda: kw3(1, **{"d": 9}),
]
for rounds in range(3):
    print([attempt(lambda f: call(), None) for call in shapes])
    print([attempt(lambda f: call(), None) for call in reversed(shapes)])


# Functions of one code with their own defaults, and a closure, called in the same shapes in turn.
def make(n):
    def g(a, b=n, *, c=n * 10):
        return (a, b, c)

    def h(a, b=-n, *, c=-n * 10):
        return (a, b, c, n)

    return g, h


made = [make(n) for n in range(1, 5)]
for rounds in range(2):
    print([(g(0, c=7), g(0, b=8), h(0, c=7), h(0, b=8)) for g, h in made])


# A keyword-only parameter without a default after calls that had all they needed.
def req(a, *, k, m=1):
    return (a, k, m)


for rounds in range(3):
    print(req(1, k=2), req(1, m=3, k=2), attempt(lambda f: f(1, m=3), req), attempt(lambda f: f(k=1), req))
