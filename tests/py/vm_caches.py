# Lookups that the interpreter may answer from a remembered place must see every change.
import gc
import sys

g = 1


def read_g():
    return g


seen = [read_g()]
g = 2
seen.append(read_g())
globals()["g"] = 3
seen.append(read_g())
del g
try:
    read_g()
except NameError:
    seen.append("gone")
globals()["g"] = 4
seen.append(read_g())
print("global", seen)

# Many names in one module: the remembered places of one do not answer for another.
for i in range(40):
    globals()["v%d" % i] = i
print("names", sum(globals()["v%d" % i] for i in range(40)), v7, v39)


class Base:
    x = "base"

    def m(self):
        return "Base.m"


class Mid(Base):
    pass


class Leaf(Mid):
    pass


o = Leaf()
seen = []
for step in range(6):
    seen.append((o.x, o.m()))
    if step == 0:
        Base.x = "base2"
    elif step == 1:
        Mid.x = "mid"
    elif step == 2:
        Base.m = lambda self: "new Base.m"
    elif step == 3:
        o.x = "inst"
    elif step == 4:
        del Mid.x
        del o.x
print("class", seen)

# Instance members changed through setattr and delattr with names made at run time.
p = Leaf()
seen = []
name = "".join(["y", "y"])
for step in range(5):
    seen.append(getattr(p, name, None))
    if step == 0:
        setattr(p, name, "set")
    elif step == 1:
        p.yy = "attr"
    elif step == 2:
        delattr(p, name)
    elif step == 3:
        setattr(p, name, "again")
print("instance", seen)

# Two objects of one class, looked up alternately at one place in the code.
a, b = Leaf(), Leaf()
a.z, b.z = "a", "b"
print("alternate", [(a, b)[i % 2].z for i in range(6)])

# A class whose members grow until its table is rebuilt, read between the additions.
class Grow:
    pass


vals = []
for i in range(30):
    setattr(Grow, "k%d" % i, i)
    vals.append(Grow.k0 + getattr(Grow, "k%d" % i))
print("grow", vals[-1], len(vals))

# A module changed through its attributes and its __dict__, then loaded afresh.
import helper_mod


def value():
    return helper_mod.VALUE


seen = [value()]
helper_mod.VALUE = 1
seen.append(value())
helper_mod.__dict__["VALUE"] = 2
seen.append(value())
del sys.modules["helper_mod"]
import helper_mod
seen.append(value())
print("module", seen)

# One code position run over different globals: one code object executed in two dicts in turn,
# and the function it makes called after each run.
code = compile("r = n * 2\nfor k in range(3):\n    r = r + n\ndef f():\n    return n + r\n", "<s>", "exec")
d1, d2 = {"n": 1}, {"n": 10}
seen = []
for d in (d1, d2, d1, d2):
    exec(code, d)
    seen.append(d["f"]())
d2["n"] = 20
seen.append(d2["f"]())
print("exec", d1["r"], d2["r"], seen)


# A builtin found at one place, then covered by a global and uncovered again.
def use_len():
    return len("abc")


seen = [use_len()]
len = lambda s: 99
seen.append(use_len())
globals()["len"] = lambda s: 7
seen.append(use_len())
del len
seen.append(use_len())
print("builtin", seen)

# Module-level names loaded and stored at the same places while they come and go, and while the
# module's table grows.
seen = []
for step in range(7):
    try:
        seen.append(w)
    except NameError:
        seen.append("no w")
    if step == 1:
        w = "one"
    elif step == 2:
        del w
    elif step == 3:
        globals()["w"] = "three"
    elif step == 4:
        for i in range(60):
            globals()["grow%d" % i] = i
        w = "four"
    elif step == 5:
        globals()["".join(["w"])] = "five"
print("module names", seen)

# A class body, whose locals are not the globals: a name read from the globals, then bound in the
# class and read and rebound there.
q = "global q"


class Body:
    a = q
    q = "class q"
    b = q
    for _i in range(3):
        q = q + "!"
    c = q


print("body", Body.a, Body.b, Body.c, q)

# Globals whose keys are not all names.
globals()[1] = "int key"
seen = []
for step in range(3):
    seen.append((w, use_len()))
    w = step
print("other keys", seen, globals()[1])

# Method calls at one code position while the method moves: replaced on the class, shadowed by
# the instance, defined and deleted on a subclass, turned into a static method, a class method or
# a property, and read again after the class's table has grown.
class MBase:
    def m(self):
        return "MBase.m"


class MLeaf(MBase):
    pass


def call_m(o):
    return o.m()


leaf, base = MLeaf(), MBase()
seen = []
for step in range(12):
    seen.append((call_m(leaf), call_m(base)))
    if step == 0:
        MBase.m = lambda self: "new MBase.m"
    elif step == 1:
        MLeaf.m = lambda self: "MLeaf.m"
    elif step == 2:
        leaf.m = lambda: "instance m"
    elif step == 3:
        del leaf.m
    elif step == 4:
        del MLeaf.m
    elif step == 5:
        for i in range(40):
            setattr(MBase, "extra%d" % i, i)
    elif step == 6:
        MBase.m = staticmethod(lambda: "static m")
    elif step == 7:
        MBase.m = classmethod(lambda cls: "class m of " + cls.__name__)
    elif step == 8:
        def closure_m(tag):
            return lambda self: tag + " of " + type(self).__name__
        MBase.m = closure_m("closure")
    elif step == 9:
        MBase.m = lambda self, *rest: "m with rest %d" % len(rest)
    elif step == 10:
        MLeaf.m = property(lambda self: lambda: "property m")
print("methods", seen)

# Two classes and a subclass alternating at one call site.
class MA:
    def who(self):
        return "A"


class MB:
    def who(self):
        return "B"


class MC(MA):
    pass


print("alternate methods", [o.who() for o in (MA(), MB(), MC(), MA(), MC(), MB())])

# Built-in methods at one call site on objects of many types in turn, a subclass that overrides
# one of them and one that does not.
class MyList(list):
    def append(self, x):
        super().append(x * 10)


class PlainList(list):
    pass


seen = []
for o in (["a"], "abc", MyList(), ("t",), PlainList(), {"k": 1}, MyList(), ["b"], "xyz"):
    try:
        o.append(1)
        seen.append(list(o))
    except AttributeError:
        seen.append(type(o).__name__ + " has no append")
    seen.append(o.count(1) if not isinstance(o, (str, dict)) else o.count("a") if isinstance(o, str) else len(o))
print("builtin methods", seen)

# Class attributes read from the class at one code position while they change: rebound, set
# through setattr, deleted to uncover the base's, grown past a table rebuild, and turned into
# values that a class load converts; then two classes alternating at one place.
class CBase:
    k = "base k"


class CLeaf(CBase):
    k = 1


def read_k(c):
    return c.k


seen = []
for step in range(9):
    v = read_k(CLeaf)
    seen.append(v() if callable(v) else v)
    if step == 0:
        CLeaf.k = 2
    elif step == 1:
        setattr(CLeaf, "k", (3, 4))
    elif step == 2:
        del CLeaf.k
    elif step == 3:
        CBase.k = "new base k"
    elif step == 4:
        for i in range(40):
            setattr(CLeaf, "more%d" % i, i)
        CLeaf.k = "after growth"
    elif step == 5:
        CLeaf.k = staticmethod(lambda: "static")
    elif step == 6:
        CLeaf.k = classmethod(lambda cls: "class")
    elif step == 7:
        CLeaf.k = 2 ** 70
print("class attrs", seen)
print("alternate class attrs", [read_k(c) for c in (CBase, CLeaf, CBase, CLeaf)])

# Instance members at one load and one store position over instances whose members were made in
# different orders, deleted and made again, or grown past a table rebuild.
class Bag:
    pass


def fill(order):
    b = Bag()
    for n in order:
        setattr(b, n, n.upper())
    return b


def touch(b):
    b.q = b.p + "!"
    return b.q


bags = [fill("pq"), fill("qp"), fill("pqrstuvwxyz"), fill("zyxwvutsrqp")]
seen = [touch(b) for b in bags for _ in range(2)]
del bags[0].p
bags[0].p = "again"
for i in range(30):
    setattr(bags[1], "m%d" % i, i)
seen += [touch(b) for b in bags]
print("members", seen)

# Builtins read at one place from globals of every size, some of them full tables, before and
# after a global of the same name covers the builtin.
code = compile("def g():\n    return len('ab')\nr = [g(), g()]\nlen = lambda s: -1\nr.append(g())\n", "<g>", "exec")
seen = []
for k in range(14):
    d = {"n%d" % i: i for i in range(k)}
    exec(code, d)
    seen.append(tuple(d["r"]))
print("builtins over full tables", seen)

# A method called at one place on instances whose member tables are full, then shadowed by a
# member of the same name.
class Full:
    def m(self):
        return "Full.m"


seen = []
for k in range(6):
    f = Full()
    for i in range(k):
        setattr(f, "a%d" % i, i)
    seen.append(f.m())
    f.m = lambda: "own m %d" % k
    seen.append(f.m())
print("methods over full tables", seen)

# Code compiled afresh, which may take the place of code that called another method of the same
# built-in type at the same position.
seen = []
for name in ["upper", "lower", "strip", "upper", "rstrip", "lower", "lstrip", "upper", "strip"]:
    d = {"s": " aBc dEf "}
    exec(compile("r = s.%s()" % name, "<m>", "exec"), d)
    seen.append(d["r"])
    del d
    gc.collect()
print("fresh code", seen)
