# The aesio module's own cases: arguments, lengths, IV rules, modes and chaining. The cipher is
# judged by openssl separately.
import aesio
from lib_check import err

KEY = b"0123456789abcdef"
IV = bytes(range(16))
print(aesio.block_size, aesio.key_size, aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR)

a = aesio.AES(KEY)
print(a.mode, type(a).__name__)
src = bytearray(b"sixteen byte msg")
dst = bytearray(16)
a.encrypt_into(src, dst)
back = bytearray(16)
a.decrypt_into(dst, back)
print(back == src, dst != src)

# No IV, None, and sixteen zero bytes are one IV; a buffer must be 16 bytes; an int is refused.
outs = []
for iv in (None, bytes(16), "no"):
    c = aesio.AES(KEY, aesio.MODE_CBC) if iv == "no" else aesio.AES(KEY, aesio.MODE_CBC, iv)
    out = bytearray(32)
    c.encrypt_into(bytes(32), out)
    outs.append(out)
print(outs[0] == outs[1] == outs[2])
err(aesio.AES, KEY, 2, bytes(15))
err(aesio.AES, KEY, 2, bytes(17))
err(aesio.AES, KEY, 2, 5)
err(aesio.AES, KEY, 2, [0] * 16)
print(aesio.AES(KEY, 2, memoryview(bytearray(16))).mode, aesio.AES(KEY, 2, IV=bytearray(16)).mode)

# Keys: any readable buffer of 16, 24 or 32 bytes, a str by its UTF-8 bytes.
print(aesio.AES("0123456789abcdef").mode, aesio.AES(bytearray(24)).mode, aesio.AES(memoryview(bytes(32))).mode)
err(aesio.AES, "0123456789abcde\u00e9")
err(aesio.AES, bytes(15), 3)
err(aesio.AES, 1234)
err(aesio.AES)
for mode in (0, 3, 4, 5, 7, -1, 2**20):
    err(aesio.AES, KEY, mode)
print(aesio.AES(KEY, True).mode)
err(aesio.AES, KEY, "1")
err(aesio.AES, KEY, 1, None, None, "8")
err(aesio.AES, KEY, 1, None, None, 8, 9)
err(aesio.AES, KEY, modee=1)
err(aesio.AES, KEY, 1, key=KEY)

# counter and segment_size change no result; the counter never raises.
ref = bytearray(16)
aesio.AES(KEY, aesio.MODE_CTR, IV).encrypt_into(bytes(16), ref)
for kw in ({"counter": 5}, {"counter": 2**40}, {"counter": "x"}, {"counter": None}, {"segment_size": 128},
           {"counter": -1, "segment_size": 0}):
    out = bytearray(16)
    aesio.AES(KEY, aesio.MODE_CTR, IV, **kw).encrypt_into(bytes(16), out)
    print(kw, out == ref)

# Lengths.
err(a.encrypt_into, bytes(32), bytearray(32))
err(a.encrypt_into, bytes(16), bytearray(15))
err(a.encrypt_into, bytes(16), bytes(16))
err(a.encrypt_into, bytes(16), "0123456789abcdef")
err(a.encrypt_into, bytes(16), memoryview(bytes(16)))
err(a.encrypt_into, 16, bytearray(16))
err(a.encrypt_into, bytes(16))
err(lambda: a.encrypt_into(src=bytes(16), dest=bytearray(16)))
c = aesio.AES(KEY, aesio.MODE_CBC, IV)
c.encrypt_into(bytearray(), bytearray())
err(c.encrypt_into, bytes(20), bytearray(20))
for n in (0, 1, 17):
    t = aesio.AES(KEY, aesio.MODE_CTR, IV)
    out = bytearray(n)
    t.encrypt_into(bytes(n), out)
    print(n, len(out))

# In place, through one buffer and through overlapping views.
buf = bytearray(b"A" * 32)
c = aesio.AES(KEY, aesio.MODE_CBC, IV)
c.encrypt_into(buf, buf)
whole = bytearray(32)
aesio.AES(KEY, aesio.MODE_CBC, IV).encrypt_into(b"A" * 32, whole)
print(buf == whole)
buf = bytearray(b"B" * 48)
mv = memoryview(buf)
t = aesio.AES(KEY, aesio.MODE_CTR, IV)
t.encrypt_into(mv[0:32], mv[16:48])
ref = bytearray(32)
aesio.AES(KEY, aesio.MODE_CTR, IV).encrypt_into(b"B" * 32, ref)
print(buf[16:] == ref)

# CBC chains across calls in each direction, and both directions share one chaining value.
msg = bytes(range(80))
one = bytearray(80)
aesio.AES(KEY, aesio.MODE_CBC, IV).encrypt_into(msg, one)
c = aesio.AES(KEY, aesio.MODE_CBC, IV)
p1, p2 = bytearray(32), bytearray(48)
c.encrypt_into(msg[:32], p1)
c.encrypt_into(msg[32:], p2)
print(p1 + p2 == one)
plain = bytearray(80)
c.decrypt_into(one, plain)
print(plain == msg)
c.rekey(KEY, IV)
c.decrypt_into(one, plain)
print(plain == msg, c.mode)
d = aesio.AES(KEY, aesio.MODE_CBC, IV)
q1, q2 = bytearray(16), bytearray(64)
d.decrypt_into(one[:16], q1)
d.decrypt_into(one[16:], q2)
print(q1 + q2 == msg)

# CTR: each call starts a fresh block; pieces that are multiples of 16 match one call.
one = bytearray(40)
aesio.AES(KEY, aesio.MODE_CTR, IV).encrypt_into(bytes(40), one)
t = aesio.AES(KEY, aesio.MODE_CTR, IV)
pieces = [bytearray(16), bytearray(24)]
t.encrypt_into(bytes(16), pieces[0])
t.encrypt_into(bytes(24), pieces[1])
print(pieces[0] + pieces[1] == one)
t = aesio.AES(KEY, aesio.MODE_CTR, IV)
x, y = bytearray(1), bytearray(1)
t.encrypt_into(bytes(1), x)
t.encrypt_into(bytes(1), y)
print(x == one[0:1], y == one[16:17])
t = aesio.AES(KEY, aesio.MODE_CTR, IV)
back = bytearray(40)
t.decrypt_into(one, back)
print(back == bytes(40))

# The mode switches keep the key and the chaining value; rekey keeps the mode.
c = aesio.AES(KEY, aesio.MODE_CBC, IV)
c.mode = aesio.MODE_ECB
print(c.mode)
for bad in (0, 3, 7):
    err(setattr, c, "mode", bad)
err(setattr, c, "mode", "x")
err(setattr, c, "mode", 2**40)
print(c.mode)
c.rekey(bytes(32))
print(c.mode)
err(c.rekey, bytes(10))
err(c.rekey, KEY, bytes(3))
err(c.rekey, KEY, 7)
err(c.rekey)
c.rekey(KEY, IV=None)
c.rekey(key=KEY, IV=IV)
err(lambda: c.rekey(KEY, iv=IV))
print(aesio.__name__, sorted(dir(aesio)), sorted(k for k in dir(a) if not k.startswith("__")))
