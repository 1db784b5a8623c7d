# Closures, nonlocal, default and keyword-only arguments, star calls, slices and deletions.
def outer(start):
    count = start

    def inc(by=1):
        nonlocal count
        count += by
        return count

    def get():
        return count
    return inc, get


def kw(a, b=2, *rest, c, d=4, **more):
    return (a, b, rest, c, d, sorted(more.items()))


inc, get = outer(10)
inc()
inc(5)
print(get())
args = (1, 2, 3)
opts = {'c': 7, 'z': 9}
print(kw(*args, **opts))
print(kw(0, c=1))
f = lambda x, y=3: x * y
print(f(2), f(2, y=5), list(map(lambda v: v - 1, [3, 4])))


class Box:
    pass


b = Box()
b.x = 1
b.y = 2
del b.x
print(hasattr(b, 'x'), b.y)
lst = list(range(10))
del lst[2]
del lst[1:3]
print(lst, lst[::2], lst[-3:], lst[1:7:3])
lst[0:2] = [9]
d = {'a': 1, 'b': 2}
del d['a']
print(lst, d)
g = 5


def setg():
    global g
    g = 6
    del g


setg()
print('g' in globals())
