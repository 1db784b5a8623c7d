class Oops(Exception):
    pass


def level3(i):
    if i % 3 == 0:
        raise Oops(i)
    if i % 3 == 1:
        raise KeyError(i)
    return i


def level2(i):
    return level3(i) + 1


def level1(i):
    try:
        return level2(i)
    except KeyError:
        return -1


n = 0
for i in range(100000):
    try:
        n += level1(i)
    except Oops as e:
        n += e.args[0] & 7
    finally:
        n += 1
print(n)
