# Builds many kinds of object, keeping them until memory runs out; after each MemoryError the
# containers it was growing must still be whole. Exits 3 on any inconsistency or on an exception
# that is not a MemoryError.
import sys

L = []
D = {}
S = set()
BA = bytearray()
ATTRS = type('Attrs', (), {})()
hold = []


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y
        self.tag = 'p%d' % x

    def __repr__(self):
        return 'Point(%d, %d)' % (self.x, self.y)


class Sub(Point):
    def __init__(self, x):
        super().__init__(x, -x)
        self.extra = [x] * 3


def gen(n):
    for j in range(n):
        yield j * 2


def make_class(i):
    def m(self):
        return i
    return type('C%d' % i, (Point,), {'m': m, 'k': i})


def chained(i):
    try:
        raise KeyError(i)
    except KeyError as e:
        try:
            raise ValueError('v%d' % i) from e
        except ValueError as f:
            return f


OPS = [
    lambda i: [j for j in range(i % 50)],
    lambda i: {j: str(j) for j in range(i % 40)},
    lambda i: set(range(i % 30)),
    lambda i: 'x' * (i % 300) + str(i),
    lambda i: ','.join(str(j) for j in range(i % 30)),
    lambda i: bytes(range(i % 256)),
    lambda i: bytearray(i % 200),
    lambda i: tuple(range(i % 20)),
    lambda i: make_class(i)(i, 2),
    lambda i: '%s-%d-%r' % ('a', i, [i, 'b']),
    lambda i: '{}:{!r}:{:>8}'.format(i, 'b' * (i % 10), i),
    lambda i: list(map(str, range(i % 20))),
    lambda i: sorted(range(i % 30, 0, -1), key=lambda v: -v),
    lambda i: dict(zip(range(i % 20), range(i % 20))),
    lambda i: Exception('e', i, [i]),
    lambda i: (lambda: i),
    lambda i: list(gen(i % 25)),
    lambda i: 1 << (i % 300),
    lambda i: str(10 ** (i % 80)),
    lambda i: [1, 2, 3] * (i % 30),
    lambda i: Sub(i),
    lambda i: chained(i),
    lambda i: ('a b c d ' * (i % 20)).split(),
    lambda i: ('abc' * (i % 40)).replace('b', 'XYZ'),
    lambda i: (i * 12345678901).to_bytes(16, 'little'),
    lambda i: bytes(i % 64).hex(),
    lambda i: f'{i}-{i * 2:x}-{[i]}',
    lambda i: {j for j in range(i % 30)} | {j * 3 for j in range(i % 20)},
    lambda i: D.copy() if len(D) < 200 else {},
    lambda i: list(reversed(range(i % 40))),
    lambda i: [Point(j, j) for j in range(i % 8)],
    lambda i: repr([i, (i, 'x'), {i: None}]),
    lambda i: str(i) * (i % 17) + repr(i / 7),
    lambda i: int('1' * (i % 60 + 1)),
    lambda i: bytearray(b'ab') * (i % 50),
    lambda i: memoryview(bytes(i % 40)),
    lambda i: enumerate(range(3)),
    lambda i: [x for x in zip('abc', range(i % 9))],
    lambda i: {'k%d' % j: [j] for j in range(i % 12)},
    lambda i: divmod(1 << (i % 200), 12345),
]


def grow(i):
    # Growth of long-lived containers, the step most likely to be cut short.
    k = i % 7
    if k == 0:
        L.append(i)
    elif k == 1:
        D[i] = i * 2
    elif k == 2:
        S.add(i)
    elif k == 3:
        BA.extend(b'%d,' % i)
    elif k == 4:
        setattr(ATTRS, 'a%d' % (i % 500), i)
    elif k == 5:
        L.extend(range(i % 5))
    else:
        L.insert(len(L) // 2, -i)


def bad(msg):
    print('BAD', msg)
    sys.exit(3)


def check():
    n = 0
    for _ in L:
        n += 1
    if n != len(L):
        bad('list length')
    n = 0
    for k in D:
        if D[k] != k * 2:
            bad('dict value %r' % (k,))
        n += 1
    if n != len(D):
        bad('dict length')
    n = 0
    for k in S:
        if k not in S:
            bad('set member')
        n += 1
    if n != len(S):
        bad('set length')
    if len(BA) and BA[-1] != ord(','):
        bad('bytearray end %r' % BA[-8:])
    for name in dir(ATTRS):
        if name.startswith('a') and name[1:].isdigit():
            if getattr(ATTRS, name) % 500 != int(name[1:]):
                bad('attr ' + name)
    for h in hold:
        repr(h)
    repr(L[-5:])


def main(steps):
    global BA
    errors = 0
    for i in range(steps):
        try:
            hold.append(OPS[i % len(OPS)](i))
            grow(i)
        except MemoryError:
            errors += 1
            last = hold.pop() if hold else None
            hold.clear()
            hold.append(last)
            try:
                check()
                if len(L) > 400:
                    del L[:200]
                if len(D) > 300:
                    for k in list(D)[:150]:
                        del D[k]
                if len(BA) > 2000:
                    BA = BA[1000:]
            except MemoryError:
                pass
        except Exception as e:
            bad('%s: %r' % (type(e).__name__, e))
    hold.clear()
    L.clear()
    D.clear()
    check()
    return errors


ERRS = main(1500)
print('done', ERRS > 0)
