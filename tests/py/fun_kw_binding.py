# Keyword and default binding of functions without *args or **kwargs, next to the errors of the
# same shapes: every call either binds exactly as written or raises, and the frame goes on working.


def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__)


def kd(a, b=2, *, c=3):
    return (a, b, c)


def none():
    return "none"


def req(a, *, k):
    return (a, k)


def cells(a, b=5, *, c=6):
    def inner():
        return a + b + c
    return inner()


def gen(a, b=1, *, c=2):
    yield a
    yield b
    yield c


def many_kw(a, *, k0=0, k1=1, k2=2, k3=3, k4=4, k5=5, k6=6, k7=7, k8=8, k9=9, k10=10, k11=11,
            k12=12, k13=13, k14=14, k15=15, k16=16):
    return (a, k0, k8, k15, k16)


def many_defaults(p0=0, p1=1, p2=2, p3=3, p4=4, p5=5, p6=6, p7=7, p8=8, p9=9, p10=10, p11=11,
                  p12=12, p13=13, p14=14, p15=15, p16=16):
    return (p0, p8, p15, p16)


def big_frame(a, b=0, *, c=1):
    x0 = x1 = x2 = x3 = x4 = x5 = x6 = x7 = x8 = x9 = a
    y0 = y1 = y2 = y3 = y4 = y5 = y6 = y7 = y8 = y9 = b
    return x0 + x9 + y0 + y9 + c + x1 + y1


for label, f in [
    ("kd pos", lambda: kd(1)),
    ("kd both", lambda: kd(1, 4)),
    ("kd kw c", lambda: kd(1, c=9)),
    ("kd kw b", lambda: kd(1, b=8)),
    ("kd kw all", lambda: kd(c=7, b=6, a=5)),
    ("kd kw a only", lambda: kd(a=5)),
    ("kd twice a", lambda: kd(1, a=2)),
    ("kd twice b", lambda: kd(1, 2, b=3)),
    ("kd unknown", lambda: kd(1, d=4)),
    ("kd unknown after good", lambda: kd(1, c=1, d=4)),
    ("kd missing a", lambda: kd(b=1)),
    ("kd missing a kw c", lambda: kd(c=1)),
    ("kd too many", lambda: kd(1, 2, 3)),
    ("kd none", lambda: kd()),
    ("none kw", lambda: none(x=1)),
    ("none ok", lambda: none()),
    ("req ok", lambda: req(1, k=2)),
    ("req kw both", lambda: req(k=2, a=1)),
    ("req missing k", lambda: req(1)),
    ("req missing k kw", lambda: req(a=1)),
    ("cells pos", lambda: cells(1)),
    ("cells kw", lambda: cells(1, c=100)),
    ("cells kw b", lambda: cells(b=10, a=1)),
    ("cells twice", lambda: cells(1, a=1)),
    ("gen kw", lambda: list(gen(1, c=30))),
    ("gen pos", lambda: list(gen(1))),
    ("gen bad", lambda: list(gen(1, z=30))),
    ("many_kw none", lambda: many_kw(1)),
    ("many_kw some", lambda: many_kw(1, k8=80, k16=160)),
    ("many_kw bad", lambda: many_kw(1, k17=0)),
    ("many_defaults none", lambda: many_defaults()),
    ("many_defaults kw", lambda: many_defaults(1, p15=150)),
    ("many_defaults twice", lambda: many_defaults(1, p0=150)),
    ("big_frame", lambda: big_frame(2, c=5)),
    ("big_frame kw", lambda: big_frame(b=3, a=2)),
]:
    show(label, f)

# The same calls in a loop, alternating with failing ones, so a frame left behind by a refused
# call would show up in the totals.
total = 0
for i in range(200):
    total += kd(i, c=1)[2] + kd(i, b=i)[1] + cells(i, c=i)
    try:
        kd(i, a=i)
    except TypeError:
        total += 1
print("loop", total)

# Parameter names whose name indexes take two bytes: a unit that names more than 128 things first.
src = "".join("n%d = %d\n" % (i, i) for i in range(200))
src += "def wide(alpha, beta=2, *, gamma=3):\n    return (alpha, beta, gamma)\n"
src += "r = (wide(1), wide(1, gamma=30), wide(beta=20, alpha=10))\n"
src += "try:\n    wide(1, delta=4)\nexcept TypeError:\n    r = r + ('unknown',)\n"
ns = {}
exec(src, ns)
print("wide", ns["r"])

# Keywords that come from a mapping, with names made at run time, repeated across the two kinds,
# and more keywords than a word has bits.
run_c = "".join(["c"])
for label, f in [
    ("map kw", lambda: kd(1, **{"c": 5, "b": 4})),
    ("map a", lambda: kd(**{"a": 1}, c=2)),
    ("map run-time name", lambda: kd(**{run_c: 5}, a=1)),
    ("map repeats kw", lambda: kd(1, c=2, **{"c": 3})),
    ("map repeats pos", lambda: kd(1, **{"a": 3})),
    ("map unknown", lambda: kd(1, **{"z": 3})),
    ("map empty", lambda: kd(1, **{})),
]:
    show(label, f)

names = ["w%d" % i for i in range(34)]
ns = {}
exec("def wide_kw(*, " + ", ".join(n + "=0" for n in names) + "):\n    return (w0, w31, w32, w33)\n", ns)
wide_kw = ns["wide_kw"]
show("33 keywords", lambda: wide_kw(**{n: i for i, n in enumerate(names[:33])}))
show("34 keywords", lambda: wide_kw(**{n: i for i, n in enumerate(names)}))
show("31 keywords", lambda: wide_kw(**{n: i for i, n in enumerate(names[:31])}))
show("34 keywords and one unknown", lambda: wide_kw(**{n: 1 for n in names + ["zz"]}))
