# Loops left by break and continue from inside with-statements.
class Ctx:
    def __init__(self, name):
        self.name = name

    def __enter__(self):
        return self

    def __exit__(self, t, v, tb):
        print('exit', self.name)


def loop():
    for v in [1, 2, 3]:
        with Ctx(v):
            if v == 1:
                continue
            if v == 2:
                break
    n = 0
    while n < 3:
        n += 1
        with Ctx('w') as c:
            if n == 2:
                continue
            print(c.name, n)
    return n


print(loop())
