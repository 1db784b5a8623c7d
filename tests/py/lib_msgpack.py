# The msgpack module's own cases: the encoder's forms byte for byte, the decoder's table, ExtType,
# hooks, stream errors and hostile lengths.
import io
import msgpack
from lib_check import err

def enc(o, **kw):
    b = io.BytesIO()
    msgpack.pack(o, b, **kw)
    return b.getvalue().hex()


def dec(h, **kw):
    return msgpack.unpack(io.BytesIO(bytes.fromhex(h)), **kw)


# -2**30 and int("-1073741824") are int objects holding a small int's value (the negation of the
# int object 2**30, and a parse) and pack by their value, as -2**30 + 1 - 1 does.
for v in (0, 127, 128, 255, 32767, 32768, 65535, -1, -31, -32, -33, -128, -129, -32769, 2**30 - 1, -2**30 + 1 - 1,
          -2**30, int("-1073741824"),
          True, False, None, 1.0, float("nan"), float("inf"), "", "\u00e9", [], (), {}, b"", bytearray(b"ab")):
    print(repr(v), enc(v))


def head(o):
    b = io.BytesIO()
    msgpack.pack(o, b)
    n = b.tell()
    b.seek(0)
    return b.read(6).hex(), n


for n in (31, 32, 255, 256, 65535, 65536):
    print(n, head("x" * n))
for n in (300, 65535, 65536):
    print(n, head(bytes(n)))
print(head(list(range(15))), head(list(range(16))), head([0] * 65536), head({i: i for i in range(16)}))
print(enc({1: [2, (3,)], "k": {"a": None}}))
for v in (2**30, 2**31 - 1, -2**30 - 1, 2**64, {1, 2}, object(), 1j):
    err(enc, v)
print(enc([1, "s"], default=lambda o: 0))
out = io.BytesIO()
err(msgpack.pack, [1, object()], out)
print(out.getvalue().hex())

for data in (b"\x01", b"\x01\x02", b"\x01\x02\x03", bytes(8), bytes(16), b"", bytes(17), bytes(256)):
    print(len(data), enc(msgpack.ExtType(5, data))[:10])
err(enc, msgpack.ExtType(5, 42))
e = msgpack.ExtType(5, b"A")
print(e.code, e.data, msgpack.ExtType(True, 1).code, msgpack.ExtType(code=7, data="x").data)
err(msgpack.ExtType, 128, b"")
err(msgpack.ExtType, -1, b"")
err(msgpack.ExtType, 1)
err(msgpack.ExtType, "1", b"")
e.code = 127
err(setattr, e, "code", 128)
err(setattr, e, "code", "x")
e.data = 42
print(e.code, e.data, e == e, e == msgpack.ExtType(127, 42), type(e).__name__)
err(setattr, msgpack.ExtType(1, b""), "other", 1)

# Hooks: functions and bound methods only; the hook's result is packed without the hook.
class Conv:
    def to_list(self, o):
        return sorted(o)


def to_self(o):
    return o


print(enc({3, 1, 2}, default=sorted), enc({3, 1, 2}, default=Conv().to_list))
err(enc, {3}, default=None)
err(enc, {1}, default=to_self)
err(enc, {1})
err(enc, {1}, default=Conv)
err(enc, {1}, default=lambda o: [o])
err(enc, [1], default=1)
def outer():
    x = 1
    return lambda o: x
err(enc, {1}, default=outer())
err(msgpack.pack, 1)
err(msgpack.pack, 1, io.BytesIO(), 2)
err(msgpack.pack, 1, io.BytesIO(), deflt=2)
err(msgpack.pack, 1, 42)
err(msgpack.pack, 1, io.StringIO())

# A hook that changes the container being packed.
items = [1, {2}, 3]
def grow(o):
    items.append(4)
    return 0
err(enc, items, default=grow)
d = {"a": {2}, "b": 3}
def shrink(o):
    d.pop("b", None)
    return 0
err(enc, d, default=shrink)
d = {"a": {2}}
def add(o):
    d["z" + str(len(d))] = 1
    return 0
err(enc, d, default=add)

# The decoder.
err(dec, "")
err(dec, "cd01")
err(dec, "c1")
for h in ("e0", "ff", "7f", "d0e0", "d10001", "ccff", "cdffff", "ceffffffff", "cf" + "ff" * 8, "d3" + "ff" * 8,
          "d2ffffffff", "d2c0000000", "d23fffffff", "ce3fffffff", "ce40000000", "a0", "93010203", "90", "80",
          "82a16101a16102", "c0c2", "c2", "c3", "c403616263", "c50003616263", "c600000003616263",
          "d90161", "da000161", "db0000000161", "dc0002c0c0", "dd00000001c3", "de0001a161c0", "df00000001c0c0",
          "cd0001"):
    v = dec(h)
    print(h, repr(v), type(v).__name__)
print(dec("93010203", use_list=False), dec("90", use_list=False) is (), dec("9191c0", use_list=False))
print(dec("cb3fb999999999999a") == dec("ca3dcccccd"), dec("ca3dcccccd"))
err(dec, "a1ff")
err(dec, "819101 02")
print(dec("81910102", use_list=False))
e = dec("c70005")
print(type(e).__name__, e.code, e.data)
e = dec("d40541")
print(e.code, e.data, dec("d6ff01020304").code, len(dec("c7ff05" + "00" * 255).data))
print(dec("d40541", ext_hook=lambda c, d: (c, d)), dec("d40541", ext_hook=None).code)
err(dec, "d40541", ext_hook=Conv)
err(dec, "d40541", ext_hook=1)
err(dec, "c1", ext_hook=outer())
err(msgpack.unpack)
err(msgpack.unpack, io.BytesIO(), 1)
err(msgpack.unpack, 42)
err(msgpack.unpack, io.StringIO("x"))

# Several objects on one stream, then the end.
s = io.BytesIO()
msgpack.pack([1, 2], s)
msgpack.pack({"k": b"v"}, s)
s.seek(0)
print(msgpack.unpack(s), msgpack.unpack(s))
err(msgpack.unpack, s)

# Truncated input: every cut of one object either ends the stream or is short.
whole = bytes.fromhex(enc([1, "abc", b"xyz", 300, 70000, 1.5, {"k": None}, msgpack.ExtType(3, b"12345")]))
seen = set()
for cut in range(len(whole)):
    try:
        msgpack.unpack(io.BytesIO(whole[:cut]))
        seen.add("decoded")
    except (EOFError, ValueError) as e:
        seen.add(type(e).__name__)
print(sorted(seen))

# Declared lengths the heap cannot hold fail before anything more is read.
for h in ("dbffffffff", "c6ffffffff", "ddffffffff", "dfffffffff", "c9ffffffff05"):
    s = io.BytesIO(bytes.fromhex(h + "41"))
    err(msgpack.unpack, s)
    print(s.read())
print(msgpack.__name__, sorted(dir(msgpack)))
