def make_counter():
    n = 0

    def inc(k):
        nonlocal n
        n += k
        return n
    return inc


def make_adder(a):
    return lambda x: x + a


total = 0
for i in range(60000):
    count = make_counter()
    add = make_adder(i & 255)
    for j in range(10):
        total += count(j) + add(j)
print(total)
