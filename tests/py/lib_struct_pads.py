# Pad bytes, alignment gaps and short "s" fields of struct.pack are zeros, also when the heap has
# just held other bytes in the same places; pack_into zero-fills short "s" fields over old content.
import gc
import struct
cases = [("<bxxh", (-1, -1)), ("@bi", (-1, -1)), ("@bhi", (-1, -1, -1)), (">3xb", (-1,)), ("<4s", (b"\xee",)),
         ("<1s2s3s", (b"\xee", b"\xee", b"\xee")), ("@b4sxi", (-1, b"\xee", -1)),
         ("<10s", (b"\xee\xee",)), ("<2s", (b"ok",))]
for round in range(3):
    junk = [b"\xff" * n for n in range(1, 40)] + [bytes(range(200, 256)) * 2]
    del junk
    gc.collect()
    for f, vals in cases:
        print(round, f, struct.pack(f, *vals))
buf = bytearray(b"\xaa" * 16)
struct.pack_into("<4s2s", buf, 3, b"ab", b"")
print(buf)
struct.pack_into("<3s", buf, 0, bytes(buf[3:9]))
print(buf)
