# The same formats used over and over in changing orders, given as names, as strs made at run
# time and as bytes, with bad formats between them: every size, record and error stays right.
import struct

formats = ["<b", "<H", "<I", ">h", ">i", "@bI", "<bI", "@hb", "<hb", "@Ib", ">I2sH", "<HhIb",
           "<3sx", "@bbh", "<q", ">Q", "@hI", "<e", ">f", "@d", "<0s", "<2h", "@b2xI", ">xxH"]
bad = ["<Hy", "<b!", ">3", "@Z"]


def values(fmt):
    out = []
    count = ""
    for c in fmt[1:]:
        if c.isdigit():
            count += c
            continue
        n = int(count) if count else 1
        count = ""
        if c == "s":
            out.append(bytes(range(97, 97 + n)))
        elif c in "efd":
            out += [1.5] * n
        elif c != "x":
            out += [n + 5] * n
    return out


def use(fmt, shown):
    size = struct.calcsize(fmt)
    args = values(fmt if isinstance(fmt, str) else fmt.decode())
    rec = struct.pack(fmt, *args)
    buf = bytearray(size + 3)
    struct.pack_into(fmt, buf, 3, *args)
    back = struct.unpack(fmt, rec)
    ok = back == struct.unpack_from(fmt, buf, 3) == tuple(args)
    return "%s %d %s %s" % (shown, size, rec.hex(), ok)


def fails(fmt):
    out = []
    for f, a in ((struct.calcsize, (fmt,)), (struct.pack, (fmt, 1)), (struct.unpack, (fmt, b"12"))):
        try:
            f(*a)
            out.append("ok")
        except Exception:
            out.append("raises")
    return " ".join(out)


lines = []
for step in range(3):
    order = formats[step:] + formats[:step]
    if step == 1:
        order.reverse()
    for i, fmt in enumerate(order):
        lines.append(use(fmt, fmt))
        # The same text again, made at run time and as bytes.
        made = "".join([fmt[0], fmt[1:]])
        lines.append(use(made, "made " + fmt))
        lines.append(use(fmt.encode(), "bytes " + fmt))
        if i % 6 == 0:
            b = bad[(i // 6 + step) % len(bad)]
            lines.append(b + " " + fails(b))
for line in lines[:len(lines) // 3]:
    print(line)
# Later passes give the same answers as the first.
first = sorted(set(l for l in lines[:len(lines) // 3]))
print(all(l in first for l in lines), len(lines))


# Formats made at run time and dropped again: a later one may take a dropped one's place in memory.
import gc
sizes = []
for k in range(1, 120):
    fmt = "<x" + "H" * (k % 23) + "b" * (k % 5)
    sizes.append(struct.calcsize(fmt))
    sizes.append(len(struct.pack(fmt, *([1] * (k % 23 + k % 5)))))
    del fmt
    gc.collect()
print(sum(sizes), sizes[:12])
