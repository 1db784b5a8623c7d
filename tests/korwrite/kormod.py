# Compiled by korwrite into kormod.kor; kor_main.py imports that file.
import sys

CONSTS = (None, True, False, ..., 7, -3, 12345678901234567890, 2.5, 3j, 'text', b'by\x00tes', (1, ('a', 2.0)))
BIG = 1 << 40


def add(a, b=10, *args, k=1, **kw):
    return a + b + sum(args) + k + len(kw)


def counter(start):
    n = start

    def step():
        nonlocal n
        n += 1
        return n
    return step


def gen(n):
    for i in range(n):
        yield i * i


class Point:
    def __init__(self, x, y):
        self.x, self.y = x, y

    def __repr__(self):
        return 'Point(%d, %d)' % (self.x, self.y)


def fails():
    try:
        raise ValueError('from kor')
    except ValueError as e:
        return 'caught ' + str(e)
    finally:
        pass


total = 0
while total < 100:
    total += 7
SQUARES = [x * x for x in range(5)]
HAS_SYS = sys is not None
