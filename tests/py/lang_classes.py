# Expected output recorded from CPython 3, with one specified divergence written in by hand:
# member lookup and super() search the bases depth first, left to right, so D().who()
# gives DBA where CPython's C3 order gives DBCA.

class Shape:
    sides = 0

    def __init__(self, name):
        self.name = name

    def describe(self):
        return "%s with %d sides" % (self.name, self.sides)

    def __repr__(self):
        return "Shape(%r)" % self.name


class Square(Shape):
    sides = 4

    def __init__(self, size):
        super().__init__("square")
        self.size = size

    @property
    def area(self):
        return self.size * self.size

    @staticmethod
    def unit():
        return Square(1)

    @classmethod
    def named(cls):
        return cls.__name__

    def __eq__(self, other):
        return isinstance(other, Square) and self.size == other.size

    def __hash__(self):
        return hash(self.size)


s = Square(3)
print(s.describe(), s.area, Square.unit().area, Square.named())
print(s == Square(3), s == Square(4), s != Square(3))
print(isinstance(s, Shape), issubclass(Square, Shape), issubclass(Shape, Square))
print(repr(Shape("x")))


class Lazy:
    def __getattr__(self, name):
        return name.upper()


print(Lazy().hello)


class Counter:
    def __init__(self):
        self.n = 0

    def __call__(self):
        self.n += 1
        return self.n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if i >= self.n:
            raise IndexError(i)
        return i * 10


c = Counter()
c()
c()
c()
print(len(c), list(c), bool(c))


class A:
    def who(self):
        return "A"


class B(A):
    def who(self):
        return "B" + super().who()


class C(A):
    def who(self):
        return "C" + super().who()


class D(B, C):
    def who(self):
        return "D" + super().who()


print(D().who())
