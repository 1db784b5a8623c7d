# Generators stepped by native consumers (sum, min, max, list, sorted, ...) and by for loops:
# values, return values, errors raised inside, re-entry and nesting.
def squares(n):
    for i in range(n):
        yield i * i
    return "done"


def err(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


print(sum(squares(10)), sum(squares(3000)) % 1000003, sum(squares(0)), sum(squares(5), 100))
print(min(squares(6)), max(squares(6)), list(squares(4)), tuple(squares(3)), sorted(squares(4), reverse=True))
print(any(x > 10 for x in squares(5)), all(x < 10 for x in squares(5)), set(squares(3)), dict((x, 1) for x in squares(2)))
print(list(enumerate(squares(3))), list(zip(squares(3), "ab")), list(map(str, squares(3))), "-".join(str(x) for x in squares(3)))

g = squares(3)
print(next(g), sum(g), sum(g), list(g), err(next, g))


def wrapper():
    r = yield from squares(3)
    yield r
print(list(wrapper()), sum(len(s) for s in ["a", "bc"] if s))


def failing():
    yield 1
    yield 2
    raise ValueError("v")
f = failing()
print(err(sum, f), err(next, f), list(f))


def stops():
    yield 1
    raise StopIteration(5)
print(err(list, stops()), err(sum, stops()))


def reenter():
    yield 1
    yield sum(me)
me = reenter()
print(err(list, me), list(me))


def deep(n):
    yield sum(deep(n - 1)) + 1 if n else 0
print(sum(deep(50)), sum(deep(20)))

total = 0
for v in squares(10):
    if v > 20:
        break
    total += v
print(total)

class Counter:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n
print(sum(Counter(5)), list(Counter(3)), sum(x for x in Counter(4)))


def loop(gen):
    seen = []
    try:
        for v in gen:
            seen.append(v)
    except Exception as e:
        seen.append(type(e).__name__)
    return seen
print(loop(squares(4)), loop(failing()), loop(stops()), loop(wrapper()), [v for v in squares(3)])
