# Nested try blocks left by break, continue and return, and handlers that re-raise.
def walk(items):
    out = []
    for x in items:
        try:
            try:
                if x == 1:
                    continue
                if x == 4:
                    break
                if x == 3:
                    raise KeyError(x)
                out.append(x)
            except KeyError as e:
                out.append('k%d' % e.args[0])
            else:
                out.append('else')
            finally:
                out.append('f')
        except ValueError:
            out.append('never')
    return out


def early(n):
    try:
        for i in range(n):
            try:
                if i == 2:
                    return i
            finally:
                n += 1
    finally:
        n = -1
    return n


def reraise():
    try:
        try:
            raise ValueError('inner')
        except ValueError:
            raise TypeError('outer')
    except TypeError as e:
        return str(e)


def nested_while():
    i = 0
    total = 0
    while True:
        i += 1
        try:
            if i > 5:
                break
            if i % 2:
                continue
            total += i
        finally:
            total += 100
    return total


print(walk([0, 1, 2, 3, 4, 5]))
print(early(5), reraise(), nested_while())
try:
    raise OSError(5)
except (ValueError, OSError) as e:
    print('caught', type(e).__name__)
