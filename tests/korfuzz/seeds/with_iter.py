# Context managers, loops over lists and generators, comprehensions and generator expressions.
class Ctx:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        print('enter', self.name)
        return self

    def __exit__(self, t, v, tb):
        print('exit', self.name, t is not None)
        return self.swallow


def squares(n):
    for i in range(n):
        yield i * i


def use():
    with Ctx('a') as a, Ctx('b', True):
        print('body', a.name)
        raise ValueError
    for v in squares(3):
        with Ctx('c'):
            if v == 4:
                raise KeyError(v)
        print('after', v)
    with Ctx('d'):
        return [x + 1 for x in [1, 2, 3] if x != 2]


try:
    print(use())
except KeyError as e:
    print('key', e)
with Ctx('e'):
    print([x + 1 for x in [1, 2, 3] if x != 2])
print({k: k * 2 for k in range(3)}, {x % 3 for x in range(10)})
print(sum(x for x in squares(5)), list(reversed([y for y in 'abc'])))
print([(i, j) for i in range(3) for j in range(i)])
a, *b, c = [1, 2, 3, 4, 5]
print(a, b, c)
