# Lookups that the interpreter may answer from a remembered place must see every change.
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
