# What the display tests share: a call that prints its result or the exception it raises, and the
# item store and deletion as calls.


def setitem(o, i, v):
    o[i] = v


def delitem(o, i):
    del o[i]


def check(f):
    try:
        print('ok', f())
    except Exception as e:
        print(type(e).__name__, e)
