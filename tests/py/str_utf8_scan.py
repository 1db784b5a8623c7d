# Lengths and UTF-8 checks of texts that mix one- to four-byte characters at every alignment,
# and of every cut of their bytes (a cut inside a character fails to decode).
parts = ["a", "é", "€", "😀", "\x7f", "\x80", "abc", "abcd"]
total = 0
bad = 0
x = 7
for n in range(600):
    chars = []
    for _ in range(n % 23):
        x = (x * 1103515245 + 12345) % 2**31
        chars.append(parts[x % len(parts)])
    s = "".join(chars)
    b = s.encode()
    assert len(b.decode()) == len(s)
    total += len(s) + len(s[1:]) + len(s[3:-2])
    for cut in range(len(b)):
        for piece in (b[:cut], b[cut:]):
            try:
                total += len(piece.decode())
            except UnicodeError:
                bad += 1
print(total, bad)
for b in [b"\xff", b"abcd\xff", b"abc\xc3", b"\xc3abcd", b"abcdefg\xe2\x82", b"\xe2\x82\xacabcdefgh\x80",
          b"abcdabcd\xf8abc", b"abcdefgh", b"\xf0\x9f\x98\x80abcd\xf0\x9f\x98"]:
    try:
        print(len(b.decode()))
    except UnicodeError:
        print("fails")
