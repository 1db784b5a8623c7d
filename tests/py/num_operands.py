# Every binary operator with an int object on the left, and with an int object on the right of a
# small int, against small ints, int objects of every length, bools, floats and objects with
# reflected methods on the other side; plain and in-place forms. Each result is folded into a
# digest of its type and text (of a float, its type only: floats here are single precision).


def text(v):
    if type(v) is float:
        return "float"
    if type(v) is tuple:
        return "(" + ",".join(text(x) for x in v) + ")"
    return type(v).__name__ + ":" + repr(v)


def digest(acc, v):
    for ch in text(v):
        acc = (acc * 31 + ord(ch)) % 1000000007
    return acc


class Other:
    def __radd__(self, o):
        return ("radd", o)

    def __rsub__(self, o):
        return ("rsub", o)

    def __rmul__(self, o):
        return ("rmul", o)

    def __rfloordiv__(self, o):
        return ("rfloordiv", o)

    def __rmod__(self, o):
        return ("rmod", o)

    def __rand__(self, o):
        return ("rand", o)

    def __rlshift__(self, o):
        return ("rlshift", o)

    def __rmatmul__(self, o):
        return ("rmatmul", o)


objs = [
    1 << 30, -(1 << 30) - 1, (1 << 31) - 1, 1 << 32, -(1 << 32) - 5, (1 << 48) + 3, (1 << 63) + 1,
    -(1 << 64) + 1, (1 << 64) - 1, 1 << 64, 3 ** 50, -(7 ** 40),
    # Objects that hold small values.
    divmod(1 << 40, 1 << 40)[0] * 0, -(-5 - (1 << 40)) - (1 << 40), divmod(7 << 40, 1 << 40)[0],
]
smalls = [0, 1, -1, 2, 5, -3, 65535, 65536, (1 << 30) - 1, -(1 << 30)]
others = [True, False, 2.5, Other()]

ops = [
    lambda a, b: a + b, lambda a, b: a - b, lambda a, b: a * b, lambda a, b: a // b, lambda a, b: a % b,
    lambda a, b: a & b, lambda a, b: a | b, lambda a, b: a ^ b, lambda a, b: a << b, lambda a, b: a >> b,
    lambda a, b: a ** b, lambda a, b: a / b, lambda a, b: a @ b, lambda a, b: divmod(a, b),
    lambda a, b: a < b, lambda a, b: a > b, lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b,
    lambda a, b: a != b, lambda a, b: a in b, lambda a, b: a is b,
]


def inplace(a, b):
    r = []
    for k in range(8):
        c = a
        if k == 0:
            c += b
        elif k == 1:
            c -= b
        elif k == 2:
            c *= b
        elif k == 3:
            c //= b
        elif k == 4:
            c %= b
        elif k == 5:
            c &= b
        elif k == 6:
            c |= b
        else:
            c ^= b
        r.append(c)
    return r


def run(a, b, acc):
    for i, op in enumerate(ops):
        if i == 10 and (not isinstance(b, int) or b > 70 or b < -3 or isinstance(b, bool)):
            continue
        if i in (8, 9) and isinstance(b, int) and not isinstance(b, bool) and (b > 200 or b < -(1 << 30)):
            continue
        try:
            v = op(a, b)
        except Exception as e:
            v = type(e).__name__
        acc = digest(acc, v)
    try:
        for v in inplace(a, b):
            acc = digest(acc, v)
    except Exception as e:
        acc = digest(acc, type(e).__name__)
    return acc


for group, rights in (("small", smalls), ("object", objs), ("other", others)):
    acc = 0
    for a in objs:
        for b in rights:
            acc = run(a, b, acc)
    print("object and", group, acc)

acc = 0
for a in smalls:
    for b in objs:
        acc = run(a, b, acc)
print("small and object", acc)

# A few results in full, to show what a digest mismatch is about.
a, b = (1 << 48) + 3, (1 << 32) + 1
print(a + 5, a - 5, a * 3, a // 7, a % 1000, a & 0xffff, a < b, a == a + 0, a + b, a - b, a * b)
print(-a + 5, -a - 5, -a * 3, -a // 7, -a % 1000, -a & 0xffff, -a < b, divmod(-a, 9))
c = 1 << 64
print(c - 1, c + 1, c - 2 ** 64, (c - 1) + 1, 5 - c, 5 * c, 5 < c, 5 == c - c + 5)

# Negation at the small-int edges (the smallest small int negates to an int object), of int
# objects holding small values, of zero kept as an object, and of the other int kinds.
lo = -(1 << 30) + 0
for v in (lo, lo + 1, -lo - 1, -lo, 0, 1, -1, divmod(1 << 40, 1 << 39)[0], (1 << 40) - (1 << 40),
          divmod(5, 1 << 40)[0], 1 << 31, -(1 << 31), (1 << 63) + 5, -(1 << 64), True, False):
    n = -v
    print(v, n, type(n).__name__, -n == v, n + 1, n * 2, n < 0)
class Neg(int):
    def __neg__(self):
        return "own"
print(-Neg(3), -(-2.5))
