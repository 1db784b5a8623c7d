# Instance creation must see a __new__ that appears after the class was first used.
import gc

log = []


class Base:
    def __init__(self, v):
        self.v = v


class Mid(Base):
    pass


class Leaf(Mid):
    pass


def made(cls, v):
    o = cls(v)
    return (type(o).__name__, getattr(o, "v", None))


def new_tagged(cls, *args):
    log.append(cls.__name__)
    o = object.__new__(cls)
    o.tag = 1
    return o


def new_other(cls, *args):
    log.append("other")
    return 42


for i in range(3):
    print(made(Leaf, i), made(Mid, i), made(Base, i))
Mid.__new__ = staticmethod(new_tagged)
print(made(Leaf, 5), made(Mid, 6), made(Base, 7), log)
Base.__new__ = staticmethod(new_other)
print(made(Base, 8), made(Leaf, 9), log)
del Mid.__new__
print(made(Leaf, 10), made(Mid, 11), log)
setattr(Leaf, "__new__", staticmethod(new_tagged))
print(made(Leaf, 14), made(Mid, 15), log)
delattr(Leaf, "__new__")
print(made(Leaf, 16), log)


# Classes made one after another, each dropped before the next, so that one may take the place of
# another; the namespaces, some with __new__, are all made first.
spaces = []
for i in range(30):
    ns = {"__init__": lambda self: None}
    if i % 3 == 2:
        ns["__new__"] = staticmethod(new_other)
    spaces.append(ns)
hits = []
for ns in spaces:
    C = type("Fresh", (), ns)
    hits.append(C() == 42)
    C = None
    gc.collect()
print(hits.count(True), hits[:6])


# Exceptions and native bases.
class E(Exception):
    pass


for i in range(2):
    print(type(E(i)).__name__, E(i).args)
E.__new__ = staticmethod(new_other)
print(E(3))
del E.__new__
print(type(E(4)).__name__, E(4).args)


class L(list):
    pass


print([len(L(range(i))) for i in range(4)], type(L()).__name__)
L.__new__ = staticmethod(new_other)
print(L([1]))
