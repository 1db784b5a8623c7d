# Expected output recorded from CPython 3, with two specified divergences written in by hand:
# integer division by zero says "division by zero", and str() of a KeyError is the
# str() of its argument (k) rather than its repr ('k').

def risky(x):
    if x < 0:
        raise ValueError("negative: %d" % x)
    return 10 // x


for v in (2, 0, -1):
    try:
        print(risky(v))
    except ZeroDivisionError as e:
        print("zero", e)
    except ValueError as e:
        print("value", e.args)
    finally:
        print("finally", v)

try:
    try:
        raise KeyError("inner")
    except KeyError as e:
        raise RuntimeError("outer") from e
except RuntimeError as e:
    print(type(e).__name__, e, type(e.__cause__).__name__)


class Managed:
    def __enter__(self):
        print("enter")
        return self

    def __exit__(self, kind, value, tb):
        print("exit", kind.__name__ if kind else None)
        return kind is TypeError


with Managed() as m:
    print("body")
with Managed():
    raise TypeError("swallowed")
print("after")


def loop():
    for i in range(5):
        try:
            if i == 3:
                return i
        finally:
            print("cleanup", i)


print(loop())
try:
    [][1]
except IndexError:
    print("index error")
try:
    {}["k"]
except KeyError as e:
    print("key error", e)
