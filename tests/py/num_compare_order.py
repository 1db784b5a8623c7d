# Orderings of ints of every length and sign: records of one length that differ in a single digit,
# records against small ints at the edges, and records that hold small values.


def answers(a, b):
    return "".join("1" if r else "0" for r in (a < b, a > b, a == b, a <= b, a >= b, a != b))


def obj(k):
    # k as an int object even when it would fit a small int.
    return divmod(k << 40, 1 << 40)[0]


# Same length, one digit apart: the top, a middle and the lowest 16-bit digit, each way.
for digits in (1, 2, 3, 4, 5, 7):
    base = sum(0x8000 + 17 * i << 16 * i for i in range(digits))
    line = []
    for pos in sorted({0, digits // 2, digits - 1}):
        other = base + (1 << 16 * pos)
        for x, y in ((base, other), (other, base), (base, base + 0), (-base, -other), (-other, -base), (-base, other)):
            line.append(answers(x, y))
    print(digits, " ".join(line))

# Different lengths and signs, zero among them.
values = [0, 1 << 16, (1 << 32) - 1, 1 << 32, (1 << 48) + 7, 1 << 63, (1 << 64) - 1, 1 << 64, 1 << 100]
values += [-v for v in values[1:]]
print(" ".join(answers(x, y) for x in values for y in values))

# Records against small ints, each side; records holding small values and magnitudes at 2^31.
records = [obj(0), obj(1), obj(-1), obj(5), obj(-(1 << 30)), obj((1 << 30) - 1), 1 << 30, -(1 << 30) - 1,
           (1 << 31) - 1, 1 << 31, -(1 << 31), -(1 << 31) - 1, (1 << 32) - 1, -(1 << 32) + 1, 1 << 40, -(1 << 40)]
smalls = [0, 1, -1, 5, -6, (1 << 30) - 1, -(1 << 30), 1 << 16, -(1 << 16)]
for r in records:
    print(type(r).__name__, " ".join(answers(r, s) + answers(s, r) for s in smalls))

# A sort mixing small ints, records of every length and records holding small values.
mixed = values + records + smalls + [obj(7), 7, obj(-7), -7]
print(sorted(mixed))
print(sorted(mixed, key=lambda v: -v) == sorted(mixed, reverse=True))
print(sorted(mixed, key=lambda v: v * 0x80000000 + 3)[:6])
