def f(a, b): pass
for call in (lambda: f(1, 2, 3), lambda: f(), lambda: f(1, a=2), lambda: f(b=1), lambda: f(1, c=1)):
    try:
        call()
    except TypeError as e:
        print(e)
def kw(*, k): pass
try:
    kw()
except TypeError as e:
    print(e)
def kw2(*, k, m=2): pass
try:
    kw2()
except TypeError as e:
    print(e)
def gen():
    x = yield 1
    print("got", x)
    try:
        yield 2
    except ValueError:
        yield 3
    return 7
g = gen()
print(next(g), g.send("s"), g.throw(ValueError))
try:
    next(g)
except StopIteration as e:
    print("stop", e.args)
def inner():
    yield 1
    return 9
def outer():
    r = yield from inner()
    yield r
print(list(outer()))
def loop():
    for i in range(10):
        try:
            if i == 2: continue
            if i == 4: break
        finally:
            print("f", i)
    return i
print(loop())
def ctx():
    try:
        try:
            raise KeyError(1)
        except KeyError:
            raise ValueError(2)
    except ValueError as e:
        print(repr(e.__context__))
ctx()
import helper_mod as mod
print(mod.VALUE, eval("1 + 2"))
exec("Z = 5")
print(Z)
g2 = gen(); next(g2); print(g2.close())
def selfref():
    next(me)
    yield
me = selfref()
try:
    next(me)
except ValueError as e:
    print(e)
