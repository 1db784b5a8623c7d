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
