# sum over generators that yield products of small ints straight away: products past the small-int
# range, totals past 64 bits, the value of the yield, and frames that do not feed the total.
LO = -(2**29) - 2**29
HI = 2**30 - 1


def products(pairs):
    for a, b in pairs:
        yield a * b


def squares(n, start=0):
    for i in range(start, n):
        yield i * i


edges = [(HI, HI), (LO, LO), (LO, HI), (HI, -1), (LO, -1), (46341, 46341), (-46341, 46341), (46340, 46340),
         (0, LO), (2, 2**29), (-2, 2**29), (2, -(2**29))]
print(sum(products(edges)), [a * b for a, b in edges] == list(products(edges)))
print(sum(squares(50000, 40000)), sum(squares(0)), sum(squares(3), 10), sum(squares(70000), 2**70))
print(sum(i * i for i in range(-60000, 60000, 7)), type(sum((i * -i for i in range(50000, 50010)), 0.5)).__name__)

# Totals that leave 64 bits, in both directions, and come back.
big = [(LO, LO)] * 8 + [(2, 3)] + [(LO, -LO)] * 20 + [(HI, HI)] * 9
print(sum(products(big)), sum(products(big * 3)), sum(products([(LO, LO)] * 16 + [(HI, 5)])))


# The value of each yield is None inside a summed frame, as with the items one at a time.
def seen(log):
    for i in range(40000, 40005):
        x = yield i * i
        log.append(x)
    yield len(log)


log = []
print(sum(seen(log)), log)


# Operands that are not both small ints, and frames stepped from inside the summed one.
class Num:
    def __rmul__(self, other):
        return other * 3 + 1


def mixed():
    yield 3 * (2**40)
    yield 50000 * Num()
    yield True * 50000
    yield 2**31 * 2**31
    yield 70000 * 70000


print(sum(mixed()), list(mixed()))


def inner():
    for i in range(60000, 60003):
        yield i * i


def outer(got):
    it = inner()
    for i in range(60000, 60003):
        got.append(next(it))
        yield i * (i + 1)
    got.append(sum(inner()))
    got.extend(inner())


got = []
print(sum(outer(got)), got)
g = squares(50005, 50000)
print(next(g), sum(g), list(squares(50002, 50000)))


# An error between the yields finishes the frame as before.
def failing():
    yield 50000 * 50000
    yield 1 // 0


try:
    sum(failing())
except ZeroDivisionError:
    print("ZeroDivisionError")
