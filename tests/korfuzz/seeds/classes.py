# Classes with inheritance and super(), properties, class attributes and an imported built-in module.
import sys
from collections import namedtuple


class Base:
    kind = 'base'

    def __init__(self, v):
        self.v = v

    def show(self):
        return '%s:%d' % (self.kind, self.v)


class Child(Base):
    kind = 'child'

    def __init__(self, v, w):
        super().__init__(v)
        self.w = w

    def show(self):
        return super().show() + '/' + str(self.w)

    @property
    def total(self):
        return self.v + self.w

    @staticmethod
    def make():
        return Child(1, 2)


c = Child.make()
print(c.show(), c.total, isinstance(c, Base), Child.__name__)
P = namedtuple('P', ('x', 'y'))
p = P(3, 4)
print(p.x + p.y, len(sys.argv) >= 0)
try:
    c.missing
except AttributeError:
    print('no attr')
