# Texts of every length to past 32 bytes copied by each maker and stream: sums, repeats, joins,
# replacements, % and format results, StringIO and BytesIO writes and reads, with non-ASCII text among them.
import io
base = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ"
for n in range(0, 41):
    t = base[:n]
    u = "é" * (n // 2) + t[: n % 2]
    parts = [t + u, u + t, t * 3, "%s|%s" % (t, u), "{}:{}".format(u, t), t[1:] + t[:1], "<" + t + ">",
             ",".join([t, u, t]), t.join(["[", "]"]), (t + u + t).replace("e", "<e>"), (u + t).replace("é", t)]
    s = io.StringIO()
    for p in parts:
        s.write(p)
    s.seek(0)
    read = [s.read(len(p)) for p in parts]
    b = io.BytesIO()
    raw = t.encode() + u.encode()
    b.write(raw)
    b.write(raw[:n])
    b.seek(n // 3)
    head = b.read(n)
    joined = bytes(raw) + b"#" + raw
    print(n, "|".join(parts), read == parts, len(s.getvalue()), b.getvalue(), head, joined, hash(t + u) == hash("".join([t, u])), {t + u: n}["%s%s" % (t, u)])
