# Indexing and slicing texts whose plain ASCII runs are cut by multi-byte characters at every
# offset, so each index lands before, inside and after runs of four bytes.
parts = ["abcd", "e", "é", "€", "😀", "fgh", "\x7f"]
x = 3
out = []
total = 0
for n in range(120):
    chars = []
    for _ in range(n % 17):
        x = (x * 1103515245 + 12345) % 2**31
        chars.append(parts[x % len(parts)])
    s = "".join(chars)
    picked = "".join(s[i] for i in range(len(s)))
    back = [s[-i] for i in range(1, len(s) + 1)]
    forward = list(s)
    forward.reverse()
    out.append(picked == s and back == forward)
    for i in range(0, len(s) + 2, 3):
        for j in range(i, len(s) + 3, 5):
            cut = s[i:j]
            total += len(cut) + sum(ord(c) for c in cut) % 1000
    for i in (len(s), len(s) + 4, -len(s) - 1):
        try:
            s[i]
            out.append("no error")
        except IndexError:
            pass
print(out.count(True), len(out), total)
s = "abcdefgh€ijklmnop😀qrstuvwx"
print([s[i] for i in (0, 3, 4, 7, 8, 9, 12, 13, 16, 17, 18, 25)], s[5:19], s[8:], s[:-9])
