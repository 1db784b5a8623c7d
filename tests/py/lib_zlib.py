# The zlib module's own cases, on streams built by hand here (Python's zlib judges the rest).
import zlib
from lib_check import err


def stored(data, final=True):
    """One stored DEFLATE block."""
    n = len(data)
    return bytes([1 if final else 0, n & 255, n >> 8, ~n & 255, (~n >> 8) & 255]) + data


def adler(data):
    a, b = 1, 0
    for c in data:
        a = (a + c) % 65521
        b = (b + a) % 65521
    return bytes([b >> 8, b & 255, a >> 8, a & 255])


def zwrap(raw, data, head=b"\x78\x01"):
    return head + raw + adler(data)


# An empty final fixed block: 03 00.
EMPTY_RAW = b"\x03\x00"
print(zlib.decompress(zwrap(EMPTY_RAW, b"")), zlib.decompress(EMPTY_RAW, -15))
for wbits in (0, 15, 31, -15, 8, 16, 47, -1):
    err(zlib.decompress, b"", wbits)
hello = zwrap(stored(b"hello"), b"hello")
r = zlib.decompress(hello)
print(r, type(r).__name__, r == b"hello")
r[0] = 72
print(r)
print(zlib.decompress(hello + b"trailing junk"), zlib.decompress(stored(b"raw") + b"\xff\xff", -15))
print(zlib.decompress(bytearray(hello)), zlib.decompress(memoryview(hello)), zlib.decompress(hello, 0, "ignored"))

# Two stored blocks, the first not final; then blocks whose output grows far past the input.
two = stored(b"ab", final=False) + stored(b"cd")
print(zlib.decompress(zwrap(two, b"abcd")))
kb = bytes(1024)
print(zlib.decompress(zwrap(stored(kb), kb)) == kb)
# 1033 zeros in 11 bytes: back-references resolved as the output grows.
zeros = bytes.fromhex("63601805a360148c780000")
z = zlib.decompress(zeros, -15)
print(len(z), set(z))

# Header checks.
err(zlib.decompress, hello, 31)
err(zlib.decompress, b"\x1f\x8b\x08\x00" + bytes(6) + EMPTY_RAW + bytes(8))
err(zlib.decompress, b"\x78\x20" + EMPTY_RAW, 0)
err(zlib.decompress, b"\x78\xbb" + EMPTY_RAW + adler(b""))
err(zlib.decompress, b"\x88\x1c" + EMPTY_RAW + adler(b""))
err(zlib.decompress, b"\x79\x9c" + EMPTY_RAW + adler(b""))
err(zlib.decompress, b"\x78\x9d" + EMPTY_RAW + adler(b""))
print(zlib.decompress(b"\x08\x1d" + EMPTY_RAW + adler(b"")), zlib.decompress(b"\x78\xda" + EMPTY_RAW + adler(b"")))

# Trailers: altered, cut, or missing.
err(zlib.decompress, hello[:-1] + bytes([hello[-1] ^ 1]))
err(zlib.decompress, hello[:-4])
err(zlib.decompress, hello[:-2])
err(zlib.decompress, hello[:-5])


def crc32(data):
    crc = 0xFFFFFFFF
    for c in data:
        crc ^= c
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def gz(raw, data, flags=0, fields=b""):
    c = crc32(data)
    n = len(data)
    return (b"\x1f\x8b\x08" + bytes([flags]) + bytes(6) + fields + raw +
            bytes([c & 255, (c >> 8) & 255, (c >> 16) & 255, c >> 24]) + bytes([n & 255, 0, 0, 0]))


g = gz(stored(b"gzip!"), b"gzip!")
print(zlib.decompress(g, 31), zlib.decompress(g, 16))
fields = b"\x03\x00xyz" + b"name\x00" + b"comment\x00" + b"\xde\xad"
full = gz(stored(b"fields"), b"fields", 0x04 | 0x08 | 0x10 | 0x02 | 0x01, fields)
print(zlib.decompress(full, 31))
# The header CRC and the size field are not verified.
print(zlib.decompress(full[:-4] + b"\x99\x99\x99\x99", 31))
err(zlib.decompress, g, 0)
err(zlib.decompress, g[:-8], 31)
err(zlib.decompress, g[:-6], 31)
err(zlib.decompress, g[:-1], 31)
err(zlib.decompress, g[:-9] + bytes([g[-9] ^ 0x10]) + g[-8:], 31)
err(zlib.decompress, b"\x1f\x8b\x08\x20" + bytes(6) + EMPTY_RAW + bytes(8), 31)
err(zlib.decompress, b"\x1f\x8b\x07\x00" + bytes(6) + EMPTY_RAW + bytes(8), 31)
err(zlib.decompress, b"\x1f\x8b\x08\x08" + bytes(6) + b"unterminated", 31)
err(zlib.decompress, b"\x1f\x8b\x08\x04" + bytes(6) + b"\xff\x00ab", 31)

# Malformed DEFLATE data.
err(zlib.decompress, b"\x07\x00", -15)  # reserved block type
err(zlib.decompress, b"\x01\x05\x00\x00\x00hello", -15)  # length and complement disagree
err(zlib.decompress, b"\x01\x05\x00\xfa\xffhel", -15)  # a stored block cut short
err(zlib.decompress, b"\x63\x00\x42\x00", -15)  # a back-reference before the first byte
err(zlib.decompress, stored(b"abc", final=False), -15)  # no final block
err(zlib.decompress, b"\x01", -15)

err(zlib.decompress)
err(zlib.decompress, hello, 0, 0, 0)
err(zlib.decompress, 42)
err(zlib.decompress, hello, "0")
err(zlib.decompress, hello, 1.5)
err(zlib.decompress, hello, 2**40)
err(lambda: zlib.decompress(hello, wbits=0))
print(zlib.__name__, sorted(dir(zlib)))
