# find, rfind, index, count and "in" over texts with repeats, overlaps, multi-byte characters and
# windows, on str and bytes alike.
texts = ["", "a", "aaaa", "abcabcab", "x\xe9y\xe9\xe9z", "\u20ac\u20ac\xe9\u20ac", "na\U0001f600na\U0001f600n", "abab" * 9]
needles = ["", "a", "aa", "ab", "b", "cab", "\xe9", "\xe9\xe9", "\u20ac", "\u20ac\xe9", "\U0001f600n", "zz", "n"]
for t in texts:
    row = []
    for n in needles:
        tb, nb = t.encode(), n.encode()
        row.append((t.find(n), t.rfind(n), t.count(n), n in t, tb.find(nb), tb.rfind(nb), tb.count(nb), nb in tb))
        if len(t) >= 4 and n:
            row.append((t.find(n, 1), t.rfind(n, 0, -1), t.count(n, 1, -1), tb.count(nb, 2), tb.find(nb, 1, -1)))
    print(t, row)
for t, n in (("abc", "d"), ("\xe9", "e")):
    try:
        t.index(n)
    except ValueError as e:
        print("ValueError", e)
print("a,b,,c".split(","), "x--y--".split("--"), "k=v=w".partition("="), "aXbXc".replace("X", "\u20ac"))
# startswith and endswith: affixes of every length up to past the whole text, one byte off at
# each end, in tuples, with start and end, for str and bytes.
text = "abcdefghij" * 4 + "\u00e9z"
for k in (0, 1, 3, 4, 5, 8, 31, 32, 33, 40, 42, 43, 50):
    head, tail = text[:k], text[len(text) - k:] if k else ""
    off_head = head[:-1] + "#" if head else "#"
    print(k, text.startswith(head), text.endswith(tail), text.startswith(off_head), text.endswith("#" + tail[1:]),
          text.startswith((off_head, head)), text.endswith(("#", tail)), text.startswith(head, 1), text.endswith(tail, 0, -1),
          text.encode().startswith(head.encode()), text.encode().endswith(tail.encode(), 1))
print("alpha".count("a"), "banana".count("ana"), "aaaa".count("aa"), "abc".count("c", 1), b"xyzxyz".count(b"yz"))
# The sought byte only at the last place of texts of 13 to 20 bytes, and just before it.
for n in range(13, 21):
    t = "x" * (n - 1) + "y"
    u = "x" * (n - 2) + "yx"
    print(n, t.find("y"), t.count("y"), t.find("xy"), "y" in t, u.find("y"), u.count("yx"), u.find("yx", n - 2),
          t.encode().find(b"y"), t.encode().count(b"xy"), t.find("z"), t.count("z"))
