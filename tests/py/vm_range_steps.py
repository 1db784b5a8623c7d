# Range iterators stepped by loops, comprehensions and list(), near the ends of the machine word,
# where the next step would overflow, and across the small-int limits.
M = 2**31
cases = [(M - 5, M - 1, 1), (M - 5, M - 1, 3), (M - 10, M - 1, 4), (M - 3, M - 1, M - 1), (-M + 6, -M + 1, -2),
         (-M + 3, -M + 1, -1), (-M + 9, -M + 1, -(M - 1)), (0, 10, 3), (10, 0, -3), (5, 5, 1), (5, 4, 1), (4, 5, -1),
         (2**30 - 2, 2**30 + 2, 1), (-(2**30) + 1, -(2**30) - 3, -1)]
for a, b, c in cases:
    r = range(a, b, c)
    loop = []
    for x in iter(r):
        loop.append(x)
    print(list(r), [x for x in r] == loop == list(iter(r)), sum(1 for _ in r) == len(r))
it = iter(range(M - 3, M - 1))
print(next(it), next(it))
for _ in range(2):
    try:
        next(it)
    except StopIteration:
        print("end")


# Loops over range with a constant step and ends held in names: the bound is tested at every step.
def walk(a, b):
    up, down, odd = [], [], []
    for i in range(a, b):
        up.append(i)
    for i in range(b, a, -1):
        down.append(i)
    for i in range(a, b, 3):
        odd.append(i)
    else:
        odd.append("done")
    n = 0
    for i in range(a, b):
        if i == b - 2:
            break
        n += 1
    return up, down, odd, n


E = 2**30
for a, b in [(0, 5), (5, 0), (3, 3), (-2, 2), (E - 3, E + 2), (-E - 2, -E + 3), (E - 4, E - 1), (-E, -E + 2)]:
    print(a, b, walk(a, b))
lo, hi = 10, 14
for i in range(lo, hi):
    lo = hi = 0
    print(i, end=" ")
print()


# Loops closed by a test of their counter against a constant end, for ends of every operand
# length and at the small-int limits, with counters of other kinds and tests that do not close a loop.
class Num:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        print("lt", other, end=" ")
        return self.v < other

    def __gt__(self, other):
        print("gt", other, end=" ")
        return self.v > other

    def __add__(self, k):
        return Num(self.v + k)

    def __sub__(self, k):
        return Num(self.v - k)


LOOPS = """
i = {c} - 3
n = 0
while i < {c}:
    i += 1
    n += 1
up = (i, n)
i = {c} + 2
while i > {c}:
    i -= 1
down = i
seen = []
for k in range({c} - 2, {c}):
    seen.append(k - {c})
else:
    seen.append("else")
for k in range({c} - 4, {c}):
    if k == {c} - 2:
        break
brk = k - {c}
f = {c} - 1.5
while f < {c}:
    f += 1
big = 2**40
while big < {c}:
    big = 0
obj = Num({c} - 1)
while obj < {c}:
    obj = obj + 1
print()
obj = Num({c} + 1)
while obj > {c}:
    obj = obj - 1
print()
flags = [j < {c} for j in ({c} - 1, {c})]
if i < {c}:
    flags.append("if")
i = {c}
while i <= {c}:
    i += 1
flags.append(i - {c})
"""
for c in [63, 64, -64, -65, 8191, 8192, -8192, -8193, 2**20 - 1, 2**20, -(2**20) - 1, 2**27 - 1, 2**27,
          -(2**27) - 1, 2**29, 2**30 - 4, -(2**30) + 2]:
    g = {"Num": Num}
    exec(LOOPS.format(c=c), g)
    print(c, g["up"], g["down"] - c, g["seen"], g["brk"], g["f"] >= c, g["big"], g["obj"].v - c, g["flags"])
