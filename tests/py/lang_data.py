# Expected output recorded from CPython 3, with one specified divergence written in by hand:
# a dict iterates in the order of its hash-table slots, not insertion order, so
# list(d.values()) gives [1, 3, 2] where CPython gives [2, 1, 3].

print(2 ** 100, -(2 ** 70) // 3, (2 ** 65) % 1000, 10 ** 20 + 1)
print(hex(255), oct(8), bin(5), int("ff", 16), int("1_000"), 7 // -2, -7 % 3)
print(divmod(17, 5), abs(-3), max(3, 9, 2), min([4, 1, 7]), sum(range(10)))
print(1 << 40, (1 << 40) >> 38, 12345678901234567890 & 0xFFFF)
squares = [x * x for x in range(6) if x % 2 == 0]
print(squares, {x: x % 3 for x in range(5)}, {c for c in "hello"} == set("helo"))
print(sum(x for x in range(100)))
words = "the quick brown fox".split()
print(words, "-".join(words), " x ".strip(), "a,b,,c".split(","))
print("{:>6}|{:<4}|{:^5}|{:08.3f}".format("ab", 1, "c", 3.25))
print("%5d|%-3s|%x" % (42, "z", 255), "abc".upper(), "Hello".lower(), "abc".find("c"))
print("x".join(["1", "2"]), "aaa".replace("a", "b", 2), "  pad".lstrip(), "ab" * 3)
print(b"bytes" + b"!", len("h\u00e9llo"), "h\u00e9llo"[1], "caf\u00e9".encode())
d = {"b": 2, "a": 1}
d["c"] = 3
print(sorted(d), list(d.values()), d.get("z", 0), "a" in d, d.pop("b"), d)
l = [3, 1, 2]
l.append(5)
l.extend([0])
l.sort()
print(l, l[1:3], l[::-1], l.index(3), l.count(2))
t = (1, 2, 3)
a, *rest = t
print(a, rest, t + (4,), t * 2, t[-1])
s = {1, 2, 3}
print(sorted(s | {4}), sorted(s & {2, 3, 9}), sorted(s - {1}), sorted(s ^ {3, 4}))
print(list(range(10, 0, -3)), len(range(0, 100, 7)), list(reversed([1, 2, 3])))
