# Integer items of up to 4 bytes: read back from every byte pattern at the edges, packed from
# small ints in range, in each byte order and with native alignment after odd-sized fields.
import struct

patterns = (b"\x00\x00\x00\x00", b"\xff\xff\xff\xff", b"\x80\x00\x00\x00", b"\x7f\xff\xff\xff",
            b"\x00\x00\x00\x80", b"\xff\xff\xff\x7f", b"\x01\x02\x03\x04", b"\xc0\x00\x00\x00",
            b"\x00\x00\x00\xc0", b"\x3f\xff\xff\xff", b"\xff\xff\xff\x3f", b"\x40\x00\x00\x00")
for mode, codes in (("<", "bBhHiIlL"), (">", "bBhHiIlL"), ("!", "bBhHiIlL"), ("@", "bBhHiI")):
    for code in codes:
        size = struct.calcsize(mode + code)
        got = [struct.unpack(mode + code, p[:size])[0] for p in patterns]
        print(mode, code, size, got)
        for v in (0, 1, -1, 127, 128, -128, 255, 256, 32767, -32768, 65535, 2**30 - 1, -2**30):
            try:
                rec = struct.pack(mode + code, v)
            except Exception:
                continue
            back = struct.unpack(mode + code, rec)[0]
            if back != v:
                print("round trip differs", mode, code, v, rec, back)

# Native alignment after fields of other sizes, and the same records in packed modes.
values = {"b": -5, "B": 250, "h": -300, "H": 60000, "i": -70000, "I": 70000}
for fmt in ("bh", "bi", "hbi", "b3sH", "Bxi", "b2xh", "bbbI", "bhbi", "2sbhI", "hBhi"):
    args = [b"ok" if c == "s" else values[c] for c in fmt if c.isalpha() and c != "x"]
    for mode in ("@", "<", ">"):
        full = mode + fmt
        rec = struct.pack(full, *args)
        buf = bytearray(b"\xee" * (len(rec) + 3))
        struct.pack_into(full, buf, 3, *args)
        # Native padding inside a buffer is left as it was here, so only packed records show it.
        print(full, struct.calcsize(full), rec.hex(), buf.hex() if mode != "@" else "", struct.unpack(full, rec),
              struct.unpack_from(full, buf, 3) == struct.unpack(full, rec))

# A value that does not fit, or is no small int, goes the long way and gives the same answers.
for fmt, v in (("<h", 2**15), ("<B", -1), (">H", 2**16), ("<i", 2**31), ("<b", 1.5), ("<I", -1)):
    try:
        print(fmt, v, struct.pack(fmt, v))
    except Exception:
        print(fmt, v, "raises")
print(struct.pack("<hhh", True, False, 7), struct.pack(">i", 2**30 - 1), struct.unpack("<2H", b"\xff\xff\x01\x00"))
