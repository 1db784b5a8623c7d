# for loops over lists while the lists change under them, and over iterators stepped elsewhere too.
def grow():
    xs = [1, 2, 3]
    seen = []
    for x in xs:
        seen.append(x)
        if len(xs) < 8:
            xs.append(x * 10)
    return seen


def shrink():
    xs = list(range(10))
    seen = []
    for x in xs:
        seen.append(x)
        if xs:
            xs.pop()
    return seen


def cleared():
    xs = [5, 6, 7]
    seen = []
    for x in xs:
        seen.append(x)
        xs.clear()
    return seen, xs


def rebound():
    xs = [1, 2, 3]
    seen = []
    for x in xs:
        seen.append(x)
        xs = [9, 9, 9, 9, 9]
    return seen


def shared_iterator():
    it = iter([1, 2, 3, 4, 5, 6, 7])
    seen = []
    for x in it:
        try:
            seen.append((x, next(it)))
        except StopIteration:
            seen.append((x, None))
    return seen


def nested_same():
    xs = [1, 2, 3]
    return [(a, b) for a in xs for b in xs if a != b]


class Backwards(list):
    def __iter__(self):
        return iter(list(reversed(self)))


def subclass():
    return [x for x in Backwards([1, 2, 3])], [x for x in type("L", (list,), {})([4, 5])]


def loop_else():
    out = []
    for xs in ([], [1], [1, 2, 3]):
        for x in xs:
            if x == 2:
                out.append("break")
                break
        else:
            out.append("else %d" % len(xs))
    return out


def from_generator():
    def gen(xs):
        for x in xs:
            yield x * 2
            xs.append(0) if len(xs) < 5 else None

    return list(gen([1, 2]))


for f in (grow, shrink, cleared, rebound, shared_iterator, nested_same, subclass, loop_else, from_generator):
    print(f.__name__, f())
