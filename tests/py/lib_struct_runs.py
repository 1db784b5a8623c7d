# Formats whose one-item fields run between fields with counts, strings and pad bytes, in the
# standard modes: sizes, records, and the records read back at an offset.
import struct

values = {"b": -7, "B": 200, "h": -1234, "H": 54321, "i": -123456, "I": 3000000000, "l": 99, "L": 7,
          "q": -2**40, "Q": 2**63 + 5, "e": 1.5, "f": -2.25, "d": 0.5}
formats = ("bhiq", "2bhi", "bh2i", "bhi3x", "x", "3xb", "b0hq", "5sHb", "Hb5s", "iIhHbBqQlL", "efd",
           "b10sQ", "0sbb", "h0s", "1b1h1i", "bb2x2bH", "10b", "s", "bs2s3sb")
for mode in "<>!":
    for body in formats:
        fmt = mode + body
        # The values a format takes, field by field.
        args = []
        count = ""
        for c in body:
            if c.isdigit():
                count += c
                continue
            n = int(count) if count else 1
            count = ""
            if c == "s":
                args.append(bytes(range(65, 65 + n)))
            elif c != "x":
                args += [values[c]] * n
        rec = struct.pack(fmt, *args)
        buf = bytearray(b"\xee" * (len(rec) + 5))
        struct.pack_into(fmt, buf, 3, *args)
        print(fmt, struct.calcsize(fmt), rec.hex(), buf.hex(), struct.unpack(fmt, rec),
              struct.unpack_from(fmt, buf, 3) == struct.unpack(fmt, rec))

# A bad code, a mark or a count at the end after a run of good fields still fails.
for fmt in ("<bhy", "<bh!i", ">hh<h", "<hh3", "<bbbP", "<3bZh"):
    for name, f, a in (("calcsize", struct.calcsize, (fmt,)), ("pack", struct.pack, (fmt, 1, 2)),
                       ("unpack", struct.unpack, (fmt, b"123456"))):
        try:
            f(*a)
        except Exception:
            print(fmt, name, "raises")
