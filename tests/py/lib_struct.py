# The struct module's own cases: native layout, the size and count limits and the errors.
# CPython's standard modes are checked separately against CPython itself.
import struct
from lib_check import err

for fmt in ("", "<", "=", "bi", "ib", "bq", "bd", "b3sh", "b0i", "<bi", "007h", "=4s", "@hhb", "0s", b"<h",
            "\x01\x01h"):
    print(repr(fmt), struct.calcsize(fmt))
for fmt in ("=h", "< h", "<h<h", "<3", "?", "0c", "c", "p", "P", "n", "N", "O", "S", "=x", " "):
    err(struct.calcsize, fmt)
err(struct.calcsize, 5)
err(struct.calcsize, "1073741824B")
err(struct.calcsize, "99999999999999999999B")
print(struct.calcsize("1073741823B"), struct.calcsize("1073741823s1073741823s1073741823s"))
err(struct.calcsize, "1073741823s1073741823s1073741823s1073741823s")
err(struct.calcsize, "1073741823Q")
err(struct.pack, "1073741823Q")
err(struct.calcsize)
err(struct.calcsize, "b", "b")

print(struct.pack(""), struct.unpack("", b""), struct.pack("=4s", b"ab"), struct.unpack("=4s", b"abcd"))
err(struct.pack, "<h", 1, 2)
err(struct.pack, "<hh", 1)
err(struct.pack, "<B", 256)
err(struct.pack, "<b", -129)
err(struct.pack, "<I", -1)
print(struct.pack("<q", -1), struct.pack(">Q", 2**64 - 1), struct.pack(">h", 0x102), struct.pack("<h", 0x102))
err(struct.pack, "<i", 1.5)
err(struct.pack, "<f", "x")
print(struct.pack("<f", 1) == struct.pack("<f", 1.0), struct.pack("<d", 1.5), struct.pack(">f", 1.5),
      struct.pack("<e", 1.5))
print(struct.pack("5s", b"ab"), struct.pack("2s", b"abc"), struct.pack("s", b"abc"), struct.pack("0s", b"abc"),
      struct.pack("3s", "\u00e9z"), struct.pack("4s", bytearray(b"xy")), struct.pack("<hxh", 1, 2))
err(struct.pack, "s", 5)
err(struct.pack, "0s")
err(struct.pack)
err(struct.pack, "b", 1, x=2)
# Native mode: little-endian, 8-byte fields aligned to 4, alignment counted from the record start.
print(struct.pack("bi", 1, 2), struct.pack("bq", -1, 1), struct.pack("hb", 1, 2), struct.pack("\x01", 255))
print(struct.unpack("bd", struct.pack("bd", 3, 0.1)))
ba = bytearray(9)
struct.pack_into("bi", ba, 1, 7, 0x01020304)
print(ba)
# 'e' ties are rounded away from zero: 1 + 2**-11 is halfway between 1 and 1 + 2**-10.
print(struct.pack("<e", 1 + 2**-11), struct.pack("<e", -(1 + 2**-11)), struct.pack("<e", 65520.0),
      struct.pack("<e", 2.0**-25), struct.pack("<e", 2.0**-24), struct.pack(">e", float("nan")) in (b"\x7e\x00", b"\x7f\xff"))

err(struct.unpack, "<h", b"\x01")
err(struct.unpack, "<h", b"\x01\x02\x03")
print(struct.unpack("<h", b"\x01\x02", 99), struct.unpack("<4x", b"abcd"), struct.unpack("<2xh", b"\x00\x00\x05\x00"))
print(struct.unpack("<Q", b"\xff" * 8), struct.unpack("<q", b"\xff" * 8), struct.unpack("<I", b"\xff" * 4))
print(struct.unpack(">d", struct.pack(">d", 1.5)), struct.unpack("<2s3x", "ab\x00\x00\x00"))
print(struct.unpack("<H", memoryview(b"\x00\x01\x02")[1:]), struct.unpack("<h", bytearray(b"\x02\x00")))
err(struct.unpack, "<h", 5)
err(struct.unpack, "<h")
err(struct.unpack, "<h", b"12", 3, 4)
err(struct.unpack, "<h", b"12", x=1)
err(struct.unpack, "1000000000B", b"12")
# The value count is taken over the whole format before the size: an overlong count after a
# size overflow is what unpack reports, a bad code after one is not.
for fmt in ("1073741823Q1073741823Q", "1073741823Q99999999999B", "1073741823Qc", "c99999999999B", "99999999999Bc"):
    err(struct.unpack, fmt, b"12")
    err(struct.unpack_from, fmt, b"12")
    err(struct.pack_into, fmt, bytearray(2), 0)

data = b"\x01\x02\x03"
print(struct.unpack_from("<h", data, 1), struct.unpack_from("<h", data, -2), struct.unpack_from("<h", data))
print(struct.unpack_from(format="<h", buffer=data, offset=1), struct.unpack_from("", data, 3))
err(struct.unpack_from, "<h", data, 2)
err(struct.unpack_from, "<h", data, -4)
err(struct.unpack_from, "", data, 4)
err(struct.unpack_from, "<h", data, 2**31)
err(struct.unpack_from, "?", data, 100)
err(struct.unpack_from, "<h", data, 1.0)
err(struct.unpack_from, "<h", data, 2**40)
err(struct.unpack_from, "<h")
err(struct.unpack_from, "<h", data, 0, 1)
err(struct.unpack_from, "<h", data, offsett=1)
err(struct.unpack_from, "<h", data, buffer=data)

ba = bytearray(4)
err(struct.pack_into, "<h", ba, 3, 1)
struct.pack_into("<h", ba, -2, 0x0102)
print(ba)
err(struct.pack_into, "<h", b"1234", 0, 1)
err(struct.pack_into, "<h", memoryview(b"1234"), 0, 1)
err(struct.pack_into, "<h", ba, -5, 1)
err(struct.pack_into, "?", ba, 100)
err(struct.pack_into, "<h", ba, 5, 1)
err(struct.pack_into, "<h", ba)
ba = bytearray(8)
err(struct.pack_into, "<hh", ba, 0, 1, 2, 3)
print(ba)
ba = bytearray(b"abcdefgh")
err(struct.pack_into, "<hh", ba, 0, 1, 2.5)
print(ba)
# An 's' value that is a view of the buffer being written is copied as it was.
ba = bytearray(b"abcdefgh")
struct.pack_into("6s", ba, 2, memoryview(ba)[0:6])
print(ba)
struct.pack_into("6s", ba, 0, memoryview(ba)[2:8])
print(ba)
print(struct.__name__, sorted(dir(struct)))
# Values on both sides of each item's range, in every mode, packed alone and among other fields.
for code, lo, hi in (("b", -128, 127), ("B", 0, 255), ("h", -2**15, 2**15 - 1), ("H", 0, 2**16 - 1),
                     ("i", -2**30, 2**30 - 1), ("I", 0, 2**30 - 1), ("q", -2**30, 2**30 - 1), ("Q", 0, 2**30 - 1)):
    for mode in ("<", ">", "@"):
        print(code, mode, struct.pack(mode + code, lo), struct.pack(mode + code, hi), struct.pack(mode + "b" + code + "h", 1, hi, 2))
        for v in (lo - 1, hi + 1, -1, 128, -129):
            err(struct.pack, mode + code, v)
# Native runs of one-item fields align each item, 8-byte ones to 4, also after counts and pad bytes.
for fmt in ("bhiq", "bd", "Bxq", "\x01h", "h\x01i", "b2hq", "3sbi", "bq0hb", "hbbbbi", "ebf"):
    print(repr(fmt), struct.calcsize(fmt), struct.calcsize("@" + fmt))
# A record just short of 2^32 bytes still measures; one more item in a run overflows.
big = "1073741823s1073741823s1073741823s1073741823x"
for fmt in (big + "H", big + "Hb", big + "Hbb", big + "i", big + "bh", "<" + big + "bbb", "<" + big + "bbbb"):
    err(struct.calcsize, fmt)
    err(struct.unpack, fmt, b"12")
