# str() of ints: small ones at the limits and signs, big ones, bools and subclasses on both sides,
# and the results used as keys beside names with the same text.
class I(int):
    def __str__(self):
        return "I!"


class S(str):
    pass


vals = [0, 7, -7, 10, -10, 99999, 2**30 - 1, -2**30, 2**30, -2**30 - 1, 2**31, 2**64, -2**70, True, False, I(3)]
for v in vals:
    s = str(v)
    t = S(v)
    print(s, len(s), type(s).__name__, s == repr(v) or s, t, type(t).__name__, hash(s) == hash(s + ""))
d = {"123": "name", "-5": "neg"}
print(d[str(123)], d[str(-5)], str(123) in d, str(124) in d, sorted(str(i) for i in range(-3, 12)))
print("".join(str(i & 7) for i in range(20)), str(5) + str(55), str(2**29) * 2)
# Decimal texts of many values through str(), %d and format, checked digit by digit.
vals = list(range(-1200, 1200)) + [10**k + d for k in range(1, 10) for d in (-1, 0, 1)] + [-(10**k) for k in range(10)]
texts = [str(v) for v in vals]
check = 0
for v, t in zip(vals, texts):
    if t != "%d" % v or t != "{}".format(v) or int(t) != v:
        check += 1
    for i, c in enumerate(t):
        check = (check * 31 + ord(c) * (i + 1)) % 1000003
print(len(texts), check, texts[-12:])
