# Instance creation must find the __init__ the class has now, wherever it was found before.
calls = []


class A:
    def __init__(self, v):
        calls.append(("A", v))


class B(A):
    pass


class C(B):
    pass


def b_init(self, v):
    calls.append(("B", v))


def c_init(self, v):
    calls.append(("C", v))


def a_init2(self, v):
    calls.append(("A2", v))


def made(*pairs):
    del calls[:]
    for cls, v in pairs:
        cls(v)
    return list(calls)


for i in range(3):
    print("start", made((C, i), (B, i), (A, i)))
B.__init__ = b_init
print("added on the middle", made((C, 1), (B, 2), (A, 3)))
A.__init__ = a_init2
print("replaced on the base", made((C, 4), (B, 5), (A, 6)))
del B.__init__
print("deleted on the middle", made((C, 7), (B, 8), (A, 9)))
setattr(C, "__in" + "it__", c_init)
print("set on the leaf", made((C, 10), (B, 11)))
for n in range(40):
    setattr(C, "x%d" % n, n)
    setattr(A, "y%d" % n, n)
print("tables grown", made((C, 12), (B, 13), (A, 14)), C.x39, C.y39)
delattr(C, "__init__")
print("deleted on the leaf", made((C, 15), (B, 16)))
C.__init__ = c_init
del C.__init__
C.__init__ = c_init
print("deleted and set again", made((C, 17), (B, 18)))
del C.__init__
del A.__init__
print("object's __init__", type(C()).__name__, calls)
A.__init__ = b_init
print("set on the base again", made((C, 20), (A, 21)))


# More classes than the remembered answers, made alternately, each with its own __init__.
classes = []
for n in range(24):
    def init(self, v, n=n):
        calls.append(n * 100 + v)
    classes.append(type("K%d" % n, (), {"__init__": init}))
del calls[:]
for rnd in range(3):
    for n, K in enumerate(classes):
        K(rnd)
print("many classes", len(calls), sum(calls), calls[:5], calls[-3:])
classes[5].__init__ = lambda self, v: calls.append(-v)
del calls[:]
classes[5](7)
classes[6](7)
print("one replaced", calls)


# super().__init__ searches the bases of the class it is called in, and must see the same changes.
class P:
    def __init__(self, v):
        calls.append(("P", v))


class M(P):
    pass


class Q(M):
    def __init__(self, v):
        calls.append(("Q", v))
        super().__init__(v + 1)


class X:
    def __init__(self, v):
        calls.append(("X", v))


class Two(M, X):
    def __init__(self, v):
        super().__init__(v)


def m_init(self, v):
    calls.append(("M", v))
    super(M, self).__init__(v * 10)


for i in range(3):
    print("super start", made((Q, i), (Two, i)))
M.__init__ = m_init
print("super added on the middle", made((Q, 1), (Two, 2)))
P.__init__ = lambda self, v: calls.append(("P2", v))
print("super replaced on the base", made((Q, 3), (Two, 4)))
del M.__init__
print("super deleted on the middle", made((Q, 5), (Two, 6)))
del P.__init__
print("super falls to the second base", made((Two, 7)))
P.__init__ = lambda self, v: calls.append(("P3", v))
setattr(M, "__in" + "it__", m_init)
print("super set on the middle", made((Q, 9), (Two, 10)))
