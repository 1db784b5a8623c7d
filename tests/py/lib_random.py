# The random module: the documented seed(0) sequences, the argument rules and the edge ranges.
import random
from lib_check import err

random.seed(0)
print([hex(random.getrandbits(32)) for _ in range(5)])
random.seed(0)
print([random.randrange(10) for _ in range(10)], hex(random.getrandbits(32)))
random.seed(0)
for _ in range(16):
    random.getrandbits(1)
after16 = random.getrandbits(32)
random.seed(0)
[random.randrange(10) for _ in range(10)]
print("ten randrange(10) take 16 draws:", random.getrandbits(32) == after16)
random.seed(0)
print([random.getrandbits(8) for _ in range(5)])
random.seed(0)
print([random.randrange(10, 0, -3) for _ in range(6)])
random.seed(0)
print([random.randrange(-5, 5, 2) for _ in range(6)])
random.seed(0)
print([int(random.random() * 2**23) for _ in range(3)])

# Seeds are taken modulo 2**32; the marker value leaves the generator unseeded.
random.seed(7)
a = [random.getrandbits(32) for _ in range(3)]
for s in (2**32 + 7, 7 - 2**64, 7 + 2**100):
    random.seed(s)
    print([random.getrandbits(32) for _ in range(3)] == a)
random.seed(1)
b = random.random()
random.seed(True)
print(random.random() == b)
for s in (None, 1.5, "1"):
    err(random.seed, s)
err(random.seed)

print(random.getrandbits(0), random.getrandbits(32) >= 0, type(random.getrandbits(32)).__name__)
err(random.getrandbits, 33)
err(random.getrandbits, -1)
err(random.getrandbits, 2**40)
err(random.getrandbits, "8")
print(random.randrange(1), random.randint(5, 5), random.randrange(0, 1, 1))
err(random.randrange, 0)
err(random.randrange, 5, 5)
err(random.randrange, 0, 10, 0)
err(random.randrange, 0, 10, -1)
err(random.randrange, 1.0)
err(random.randrange)
err(random.randrange, 1, 2, 3, 4)
err(random.randrange, 2**31)
err(random.randint, 3, 2)
err(random.randint, 3)
err(random.randint, "3", 4)
print(all(1 <= random.randrange(10, 0, -1) <= 10 for _ in range(200)))
print(all(-5 <= random.randrange(-5, 6, 5) <= 5 and random.randrange(-5, 6, 5) % 5 == 0 for _ in range(100)))

# Spans near 2**32 are counted without wrapping.
M = 2**31 - 1
vals = [random.randint(-M, M) for _ in range(2000)]
print(all(-M <= v <= M for v in vals), min(vals) < -2**30, max(vals) > 2**30)
vals = [random.randrange(-M, M, 1) for _ in range(500)]
print(all(-M <= v < M for v in vals))
vals = [random.randrange(M, -M, -7) for _ in range(500)]
print(all(-M < v <= M and (M - v) % 7 == 0 for v in vals))
err(random.randrange, M, -M, 1)
err(random.randrange, -M, M, -1)
err(random.randrange, -M, M, M)
print(random.randrange(-M, M, M) in (-M, 0))

err(random.choice, [])
err(random.choice, "")
err(random.choice, 5)
err(random.choice, {1: 2})
print(len(random.choice("abc")), random.choice([7]), random.choice(range(3, 4)), random.choice((None,)))
print(all(1 <= random.uniform(1, 3) < 3 for _ in range(300)), all(1 < random.uniform(3, 1) <= 3 for _ in range(300)))
print(random.uniform(2, 2), type(random.random()).__name__)
err(random.uniform, 1, "x")
err(random.uniform, "x", None)
err(random.random, 1)
err(lambda: random.randint(a=1, b=2))
print(random.__name__, sorted(dir(random)))
