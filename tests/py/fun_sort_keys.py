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

# Keys made only of steps on small ints, tuples and lists: any other value on the way, a result
# beyond the small ints or an index outside the sequence gives the result or the error (and its
# traceback) of an ordinary call.
import traceback

edge = [2**30 - 1, -2**30, 2, -3, 0, 2**30 - 2]
for label, key, items in [
    ("add", lambda x: x + 1, edge),
    ("subtract", lambda x: 1 - x, edge),
    ("multiply", lambda x: x * 3, edge),
    ("negate", lambda x: -x, edge),
    ("invert", lambda x: ~x, edge),
    ("positive", lambda x: +x, edge),
    ("or xor and", lambda x: (x | 3) ^ (x & 27) ^ 1, edge),
    ("nested", lambda x: (x + 5) * 2 - (x ^ 9), edge),
    ("item", lambda t: t[1], [(1, 5), [2, -1], (3, 2**40), [4, 0]]),
    ("last item", lambda t: -t[-1], [(1, 5), [2, -1], (3,), [4, 0]]),
    ("str item", lambda s: s[0], ["b", "a", "c"]),
    ("dict item", lambda d: d[0], [{0: 3}, {0: 1}, {0: 2}]),
    ("bools", lambda x: x ^ 1, [True, False, 3]),
    ("floats", lambda x: x + 1, [1.5, 0.5, 2]),
    ("big", lambda x: x - 1, [2**40, 3, -2**40]),
    ("type error", lambda x: ~x, [1, "a", 2]),
    ("operand error", lambda x: x * 2 + 1, [1, [2], 3]),
    ("index error", lambda t: t[2], [(1, 2, 3), (4, 5)]),
    ("negative index error", lambda t: t[-3], [[1, 2, 3], [4, 5]]),
]:
    try:
        print(label, sorted(items, key=key))
    except Exception as e:
        traceback.print_exception(e)


# Where the frame stack runs out, a sort key stops at the same depth as an ordinary call would:
# with each size of the recursion's frames and of the key's, the key or the next level fails at
# one fixed depth.
def down_small(n, key):
    try:
        sorted([2, 1], key=key)
    except RuntimeError:
        return "key", n
    try:
        return down_small(n + 1, key)
    except RuntimeError:
        return "call", n


def down_big(n, key, a=0, b=0, c=0, d=0):
    try:
        sorted([2, 1], key=key)
    except RuntimeError:
        return "key", n
    try:
        return down_big(n + 1, key, a, b, c, d)
    except RuntimeError:
        return "call", n


def pad(k, f):
    return f() if k == 0 else pad(k - 1, f)


# Frames of pad first move where the stack ends among the recursion's frames.
for down in (down_small, down_big):
    for key in (lambda x: x + 1, lambda x: x - (x - (x - (x - (x - 1))))):
        print(down.__name__, [pad(k, lambda: down(0, key)) for k in range(6)])
