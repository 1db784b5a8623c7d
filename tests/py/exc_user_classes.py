# Exceptions of user classes keep their own arguments and tracebacks when several classes take
# turns, when classes are made afresh (and old ones collected) and when frames pass them on.
import gc
import io
import traceback


def lines_of(e):
    buf = io.StringIO()
    traceback.print_exception(e, file=buf)
    return [int(t.split("line ")[1].split(",")[0]) for t in buf.getvalue().splitlines() if "line " in t]


class Mixin:
    def tag(self):
        return "tag:" + type(self).__name__


class A(Exception):
    pass


class B(KeyError, Mixin):
    pass


class C(B):
    def __init__(self, x, y):
        super().__init__(y)
        self.x = x


def deep(n, exc):
    if n == 0:
        raise exc
    return deep(n - 1, exc)


for i in range(6):
    exc = (A(i), B(i, i), C(i, -i))[i % 3]
    try:
        deep(i % 4, exc)
    except (A, B) as e:
        print(type(e).__name__, e.args, str(e), len(lines_of(e)), isinstance(e, KeyError),
              e.tag() if isinstance(e, Mixin) else None, getattr(e, "x", None))


def fresh(base, n):
    class Made(base):
        pass

    return Made(n)


for i in range(12):
    e = fresh((ValueError, OSError, A)[i % 3], i)
    try:
        deep(i % 3, e)
    except Exception as caught:
        print(i, type(caught).__bases__[0].__name__, caught.args, lines_of(caught))
    if i % 4 == 3:
        gc.collect()
