# Subclass tests through single bases, tuples of bases and long chains.
class A:
    pass


class B(A):
    pass


class M1:
    pass


class M2:
    pass


class C(M1, B, M2):
    pass


class D(C, M2):
    pass


classes = [object, A, B, M1, M2, C, D, int, Exception]
for x in classes:
    print(x.__name__, "".join("1" if issubclass(x, y) else "." for y in classes),
          isinstance(x(), (M2, B)), isinstance(x(), ()))


# A long chain in which every class adds a mixin ahead of its parent.
chain = A
for i in range(300):
    chain = type("K%d" % i, (type("X%d" % i, (), {}), chain), {})
print(issubclass(chain, A), issubclass(chain, B), issubclass(chain, M1), isinstance(chain(), (M1, A)))


class Oops(KeyError, M1):
    pass


class Other(M2, ValueError):
    pass


for exc in (Oops, Other, KeyError, ValueError):
    try:
        raise exc("x")
    except (IndexError, ValueError) as e:
        print(exc.__name__, "index or value", type(e).__name__)
    except LookupError:
        print(exc.__name__, "lookup")
