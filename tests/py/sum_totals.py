# sum over big-int totals: the start, the items and every total handed to other code keep their values.
class Keep:
    def __init__(self, ret=None):
        self.seen = []
        self.ret = ret

    def __radd__(self, other):
        self.seen.append(other)
        return other if self.ret is None else self.ret


def gen(items):
    for x in items:
        yield x


B = 2**40
CASES = [
    [B, 1, 2, 3],
    [B, B, B, -B, 7],
    [B, -B - 1, -5, 2**33, 2**33],
    [2**62, 2**62, 2**62, -(2**63), 1],
    [-B, -B, 3, 2 * B, -1],
    [2**31 - 1, 2**31 - 1, 2**40 - 1, -(2**41)],
    [B, 2**70, -(2**70), 5],
    [B, True, False, True],
    [2**63 - 1, 1, -2, 2**63 - 1, -(2**63 - 1), -(2**63 - 1), -1, -1],
    [2**63, -1, -(2**63), 5],
    [-(2**63) + 1, -1, -1, 2**63 - 1, 2**63 - 1, 2, 1],
    [1 << 62, 1 << 62, -(1 << 62), -(1 << 62), -(1 << 62), -(1 << 62), -1],
    [2**30 - 1, 1, -(2**30), -(2**30), -1, 2**31],
    [2**30 - 1] * 7 + [-(2**30)] * 9 + [5, B, 2**30 - 1, 2**30 - 1, 2**30 - 1],
    [2**63 - 2**31 - 5] + [2**30 - 1] * 4 + [-1, 2**30 - 1],
    [-(2**63) + 2**31 + 5] + [-(2**30)] * 4 + [3, -(2**30)],
    [2**63 - 2**31 + 1, 2**30 - 1, 2**30 - 1, 1, -5],
    [2**62 - 1] + [2**30 - 1] * 5 + [2**62 - 2**33, 2**30 - 1, 2**30 - 1],
    [-(2**62)] + [-(2**30)] * 5 + [-(2**62) + 2**33, -(2**30), -(2**30)],
]

for items in CASES:
    print(sum(items), sum(tuple(items)), sum(gen(items)), sum(items, -B), sum(gen(items), 2**64))
# A big total that meets a float goes on as a float.
print(sum([B, 3, -B, 0.5, 2]), sum(gen([B, 3, -B, 0.5, 2])))

# A total given to an item's __radd__ keeps its value while the sum goes on with it.
for ret in (None, 2**41, 3):
    k = Keep(ret)
    items = [B, 5, k, 7, 9, k, 2**35, k, -1]
    print(sum(items), sum(gen(items)), sum(tuple(items), B), k.seen)

# Int subclasses and bools among the items, and as the start.
class Sub(int):
    def __radd__(self, other):
        print("radd", other)
        return int(self) * 1000 + other


print(sum([B, 5, Sub(3), 2**62, 2**62, Sub(4), 1]), sum([1, 2], True), sum([True, True, 2**63 - 1]))
print(sum(gen([Sub(2), 7]), 1), sum(gen([2**40, Sub(2)]), -(2**40)))

# The start, the items and an earlier result stay as they were.
start = 2**45
items = [B, 1, 2, 3]
r = sum(items, start)
print(start, items, r, sum([1, 2, 3], r), r)
x = 3 * B
print(sum([x, x, x, 1, 1]), x)
totals = [sum(gen([B, i, i])) for i in range(3)]
print(totals, sum(totals), totals)
