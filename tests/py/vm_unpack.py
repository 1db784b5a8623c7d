# Unpacking of tuples, lists and other sequences of every fit: the right count, too few, too many,
# subclasses and iterables, and targets that are the sequence's own name.
class Pair(tuple):
    pass


class Items(list):
    pass


def gen(n):
    yield from range(n)


cases = [(1, 2, 3), [4, 5, 6], Pair((7, 8, 9)), Items([10, 11, 12]), "abc", gen(3), {1: 0},
         (1, 2), [1, 2, 3, 4], (), "ab", gen(4), 5]
for seq in cases:
    try:
        a, b, c = seq
        print(type(seq).__name__, a, b, c)
    except (ValueError, TypeError) as e:
        print(type(seq).__name__, type(e).__name__)

for n in range(4):
    try:
        (x,) = list(range(n))
        print("one", n, x)
    except ValueError as e:
        print("one", n, "ValueError")

xs = [1, [2, 3]]
a, (b, c) = xs
xs, ys = [xs, xs]
print(a, b, c, xs is ys)
t = (0, 1)
t, u = t
print(t, u)

# Longer records of both kinds, odd and even lengths.
for seq in ((1, 2, 3, 4), [5, 6, 7, 8, 9], tuple(range(10, 16)), list(range(20, 27))):
    if len(seq) == 4:
        a, b, c, d = seq
        print(a, b, c, d)
    elif len(seq) == 5:
        a, b, c, d, e = seq
        print(a, b, c, d, e)
    elif len(seq) == 6:
        a, b, c, d, e, f = seq
        print(a, b, c, d, e, f)
    else:
        a, b, c, d, e, f, g = seq
        print(a, b, c, d, e, f, g)
