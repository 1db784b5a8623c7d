# Expected output recorded from CPython 3.

def make_counter(start):
    count = start

    def step(by=1):
        nonlocal count
        count += by
        return count

    return step


inc = make_counter(10)
print(inc(), inc(5), inc())


def gen(n):
    for i in range(n):
        got = yield i * i
        if got:
            print("got", got)
    return "done"


g = gen(4)
print(next(g), g.send("hi"), next(g))
print(list(gen(3)))


def delegate():
    result = yield from gen(2)
    print("delegate saw", result)
    yield "end"


print(list(delegate()))


def kw(a, b=2, *args, c, d=4, **kwargs):
    return (a, b, args, c, d, sorted(kwargs.items()))


print(kw(1, c=3))
print(kw(1, 5, 6, 7, c=8, e=9, f=10))
print((lambda x, y=3: x * y)(4))
print(list(map(lambda x: x + 1, [1, 2, 3])), list(filter(None, [0, 1, "", "a"])))
print(sorted([5, 2, 9, 1], key=lambda v: -v), list(zip("ab", [1, 2, 3])), list(enumerate("xy", 1)))
