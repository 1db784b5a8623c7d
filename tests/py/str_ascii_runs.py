# len(), indexing and slicing of texts of every length up to 40, all plain ASCII or with one
# character of two, three or four bytes at each place: a plain text is measured and indexed
# by whole words, so every byte position of those words must count.
wide = ["é", "€", "😀"]
rows = []
for n in range(41):
    base = "".join(chr(33 + (i * 7) % 90) for i in range(n))
    texts = [base] + [base[:k] + w + base[k:] for k in range(n + 1) for w in wide]
    h = 0
    for s in texts:
        m = len(s)
        h = (h * 31 + m) % 1000000007
        for i in range(m):
            h = (h * 131 + ord(s[i])) % 1000000007
        if m:
            h = (h * 131 + ord(s[-1]) + ord(s[m // 2]) + ord(s[-m])) % 1000000007
        h = (h * 31 + len(s[1:]) + len(s[:m // 2]) + len(s[2:-1])) % 1000000007
        try:
            s[m]
        except IndexError:
            h += 1
    rows.append(h)
print(rows)
