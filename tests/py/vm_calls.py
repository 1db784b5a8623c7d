# Calls from the interpreter: positional and keyword counts on both sides of one operand byte,
# callables of every kind, and values that cannot be called, at one call position.
def count(*args, **kw):
    return len(args), sorted(kw)


class Callable:
    def __call__(self, *args):
        return "call", len(args)


class Plain:
    pass


def shown(r):
    return r if isinstance(r, (tuple, str)) else type(r).__name__


for i, f in enumerate([count, Callable(), len, "text".upper, None, 5, 2**40, 1.5, "s", True, b"x", Plain()]):
    try:
        r = f()
    except TypeError:
        r = "TypeError"
    try:
        s = f(1, k=2)
    except TypeError:
        s = "TypeError"
    print(i, shown(r), shown(s))

args = list(range(200))
print(count(*args[:127]), count(*args[:128]), count(*args[:200]))
src = "count(%s)" % ", ".join(str(i) for i in range(130))
print(eval(src))
src = "count(%s, %s)" % (", ".join(str(i) for i in range(129)), ", ".join("k%d=%d" % (i, i) for i in range(3)))
print(eval(src))
src = "Callable()(%s)" % ", ".join(str(i) for i in range(140))
print(eval(src))
