# Generators driven by send, throw and close, delegation with yield from, and return values.
def echo():
    got = []
    try:
        while True:
            try:
                v = yield len(got)
                got.append(v)
            except ValueError as e:
                got.append('E' + str(e))
    finally:
        print('echo done', got)


def inner():
    x = yield 1
    y = yield x + 1
    return x + y


def outer():
    r = yield from inner()
    yield r * 10
    yield from [7, 8]


e = echo()
print(next(e), e.send('a'), e.throw(ValueError('x')), e.send('b'))
e.close()
o = outer()
print(next(o), o.send(5), o.send(6), list(o))


def countdown(n):
    while n > 0:
        yield n
        n -= 1
    return 'done'


g = countdown(3)
print([v for v in g])
try:
    next(g)
except StopIteration:
    print('stopped')
print(tuple(x * 2 for x in countdown(2)))
