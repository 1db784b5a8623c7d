# Sort keys of every kind of callable: the sort finds once how to call its key, and each kind must
# give the same order and the same errors as calling it the general way.


def neg(x):
    return -x


def two(x, y):
    return x


def with_default(x, d=1):
    return x * d


def star(*xs):
    return xs[0]


def with_cell(x):
    return (lambda: x % 7 * 100 + x)()


def gen_key(x):
    yield x


class Box:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        return self.v < other.v

    def key(self, x):
        return x % 5 * 100 + x


def make_closure(m):
    return lambda x: x % m * 100 + x


def failing_at(bad):
    def key(x):
        if x == bad:
            raise ValueError("key %d" % bad)
        return x
    return key


data = [5, 3, 9, 1, 7, 2, 8, 6, 4, 0, 11, 10]
box = Box(0)
for label, key in [
    ("lambda", lambda x: x % 4 * 100 + x),
    ("def", neg),
    ("default", with_default),
    ("star", star),
    ("cell", with_cell),
    ("closure", make_closure(3)),
    ("method", box.key),
    ("builtin", str),
    ("class", Box),
    ("two params", two),
    ("generator", gen_key),
    ("first call fails", failing_at(data[-1])),
]:
    xs = list(data)
    try:
        out = sorted(xs, key=key)
        print(label, out)
        xs.sort(key=key, reverse=True)
        print(label, "reverse", xs)
    except Exception as e:
        print(label, type(e).__name__, xs == data)

# A failure part-way: the exception comes out of the sort and every item is still in the list.
xs = list(data)
try:
    xs.sort(key=failing_at(9))
except ValueError as e:
    print("late failure", e, sorted(xs) == sorted(data))

# Keys that sort again inside the key, and a long run of calls through the same key.
print("nested", sorted(data, key=lambda x: sorted([x, -x])[1]))
big = [(i * 7919) % 1000 for i in range(600)]
print("long", sorted(big, key=lambda x: -x)[:5], sorted(big, key=neg)[-3:])
