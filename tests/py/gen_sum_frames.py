# sum over generators, whose int items are added while the generator's frame goes on running:
# what the frame sees between its yields, and every path out of it, stay as with one item at a time.
def err(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


def sent():
    got = []
    for i in range(5):
        x = yield i
        got.append(x)
    yield len(got)
    yield got.count(None) * 10


def guarded():
    for i in range(4):
        try:
            yield i
            if i == 2:
                raise KeyError(i)
        except KeyError:
            yield 1000
        finally:
            yield 10000
    with Ctx() as c:
        yield c


class Ctx:
    def __enter__(self):
        return 7

    def __exit__(self, *a):
        print("exit", a)


print(sum(sent()), sum(guarded()), sum(x * x for x in range(1000) if x % 3), sum((i for i in range(0)), 5))


# Totals that leave 64 bits, the small-int range, and the ints.
class Sub(int):
    def __radd__(self, other):
        print("radd", other)
        return other + 1


def mixed(tail):
    yield 1
    for _ in range(3):
        yield 2**62
    yield Sub(5)
    yield -(2**63)
    yield 2**64
    yield -(2**64)
    yield -(2**62)
    yield 3
    yield True
    yield tail


print(sum(mixed(0.5)), sum(mixed(0), 2**80), sum(mixed(0.5), -10))


# Other generators stepped from the frame, by next, for, list and a nested sum, keep their own items.
def inner(base, n=3):
    for i in range(n):
        yield base + i


got = []


def outer():
    it = inner(100)
    for i in range(3):
        yield i
        got.append(next(it))
    for v in inner(200):
        got.append(v)
        yield 1
    got.append(list(inner(300)))
    yield sum(inner(400)) + sum(inner(500), 1)
    yield sum(outer_inner() for _ in range(2))


def outer_inner():
    return sum(inner(600, 2))


print(sum(outer()), got)


# A frame that raises: the error comes out of sum, the generator is finished, and later sums and
# loops over other generators see all their items.
def failing(at):
    for i in range(10):
        if i == at:
            raise ValueError(i)
        yield i


f = failing(4)
print(err(sum, f), err(next, f), list(f), sum(failing(99)), list(failing(99))[-3:])


def reenter():
    yield 1
    try:
        sum(me)
    except ValueError as e:
        yield len(str(e))
    yield 2
    yield sum(inner(0, 4))


me = reenter()
print(sum(me), list(inner(1)), sum(inner(1)))


class Bad:
    def __radd__(self, other):
        raise TypeError("bad %d" % other)


def with_bad():
    yield 1
    yield 2
    yield Bad()
    yield 3
    yield 4


g = with_bad()
print(err(sum, g), list(g))


def stops():
    yield 1
    yield 2
    raise StopIteration(3)


print(err(sum, stops()))
g = inner(10, 5)
print(next(g), sum(g), sum(g), list(g))
