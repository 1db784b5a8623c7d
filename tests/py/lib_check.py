# The library tests' shared helper: runs a call and prints what it raised, or its result.


def err(f, *args, **kw):
    try:
        r = f(*args, **kw)
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print("no error", r)
