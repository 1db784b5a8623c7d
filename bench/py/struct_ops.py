# struct: pack, unpack, pack_into and unpack_from of small records, as sensor and protocol code
# does them. Prints the number of operations and a checksum, the same under CPython.
import struct

N = 200000
buf = bytearray(64)
total = 0
for i in range(N):
    rec = struct.pack("<HhIb", i & 0xffff, -i & 0x7fff, i * 7, i & 0x7f)
    a, b, c, d = struct.unpack("<HhIb", rec)
    struct.pack_into(">I2sH", buf, i & 31, c, b"ok", a)
    e, f, g = struct.unpack_from(">I2sH", buf, i & 31)
    total += a + b + c + d + e + g + len(f) + struct.calcsize("<HhIb")
print("ops", N * 5)
print(total)
