total = 0
line = ""
for i in range(50000):
    a = "%d:%s" % (i, hex(i))
    b = "{}-{}".format(i & 15, "x" * (i & 3))
    c = f"{i:>6}|{i % 7:02d}"
    s = a + b + c
    total += len(s) + ord(s[i % len(s)])
    line += str(i & 7)
    if len(line) > 60:
        total += line.count("3")
        line = ""
print(total, line)
