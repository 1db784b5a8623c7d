# Strs made at run time compared with each other and with names: texts of every length up to 40
# that differ in one byte at each position, or only in length, directly and as dict and set keys.
def make(text):
    return "".join(list(text))


bad = 0
total = 0
for n in range(41):
    base = make("".join(chr(97 + (i * 7) % 26) for i in range(n)))
    twin = make(base)
    d = {twin: n}
    s = {twin}
    total += (base == twin) + (base in d) + (base in s) + (base != twin)
    for i in range(n):
        other = make(base[:i] + ("Z" if base[i] != "Z" else "Y") + base[i + 1:])
        if other == base or other in d or other in s or not (other != base):
            bad += 1
    for other in (make(base + "a"), make(base[:-1]) if n else make("q"), make(base + "\u00e9")):
        if other == base or other in d or other in s:
            bad += 1
print("equal", total, "bad", bad)
word = make("append")
print(word == "append", "append" == word, make("appenD") == "append", word in {"append": 1}, make("appen") == "append")
print(make("caf\u00e9") == "caf\u00e9", make("caf\u00e9") == make("cafe"), make("\u00e9" * 9) == "\u00e9" * 9)
