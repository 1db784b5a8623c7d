# Conditional jumps, taken and not, over short bodies and bodies long enough for a two-byte
# offset, forwards (if/else) and backwards (while), after a small-int compare, after a compare
# of other objects and after a plain truth test.


class Num:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        return self.v < other.v


class Flag:
    def __init__(self, v):
        self.v = v

    def __bool__(self):
        print("bool", self.v)
        return self.v


def body(n, var):
    return "".join("    %s += %d\n" % (var, k + 1) for k in range(n))


TESTS = [
    ("a < b", (1, 2)),
    ("a < b", (2, 1)),
    ("not a < b", (1, 2)),
    ("not a < b", (2, 1)),
    ("a < b", (Num(1), Num(2))),
    ("a < b", (Num(2), Num(1))),
    ("a < b", (1.5, 2)),
    ("a", ([1], 0)),
    ("a", ([], 0)),
    ("not a", ([], 0)),
    ("a", (Flag(True), 0)),
    ("not a", (Flag(False), 0)),
]

for n in (1, 40):
    for cond, (a, b) in TESTS:
        # Inside a loop, so that a wrong step leaves the iterator buried and the loop fails.
        src = "s = 0\nif " + cond + ":\n" + body(n, "s") + "else:\n    s = -1\nt = 0\n"
        src += "for _ in range(2):\n    if " + cond + ":\n    " + body(n, "t").replace("\n    ", "\n        ")
        src += "u = s + t\n"
        g = {"a": a, "b": b}
        exec(src, g)
        print(n, cond, g["s"], g["t"], g["u"])

for n in (1, 40):
    for start in (0, 3):
        src = "i = " + str(start) + "\nk = 0\nwhile i < 3:\n    i += 1\n" + body(n, "k") + "r = (i, k)\n"
        g = {}
        exec(src, g)
        print(n, start, g["r"])
        src = "j = " + str(start) + "\nk = 0\nwhile not j >= 3:\n    j += 1\n" + body(n, "k") + "r = (j, k)\n"
        g = {}
        exec(src, g)
        print(n, start, g["r"])
        src = "x = [0] * " + str(3 - start) + "\nk = 0\nwhile x:\n    x.pop()\n" + body(n, "k") + "r = (len(x), k)\n"
        g = {}
        exec(src, g)
        print(n, start, g["r"])
