# The hashlib module's own cases; sha1sum and sha256sum judge the digests separately.
import hashlib
from lib_check import err

e = hashlib.new("sha256")
print(e.digest().hex(), e.digest_size, hashlib.new("sha1").digest().hex(), hashlib.new("sha1").digest_size)
print(hashlib.new("sha1", b"abc").digest().hex())
h = hashlib.new("sha1", b"ab")
first = h.digest()
h.update(b"c")
print(first == hashlib.new("sha1", b"ab").digest(), h.digest() == hashlib.new("sha1", b"abc").digest(),
      h.digest() == h.digest())
print(hashlib.new(b"sha256", data=b"x").digest() == hashlib.new("sha256", b"x").digest())
h = hashlib.new("sha256", "\u00e9")
print(h.digest() == hashlib.new("sha256", b"\xc3\xa9").digest())
before = h.digest()
h.update(b"")
h.update(bytearray())
print(h.digest() == before)
for data in (bytearray(b"abc"), memoryview(b"xabcx")[1:4]):
    print(hashlib.new("sha1", data).digest() == hashlib.new("sha1", b"abc").digest())
d = hashlib.new("sha1", b"abc").digest()
print(type(d).__name__, len(d), d == bytes.fromhex("a9993e364706816aba3e25717850c26c9cd0d89d"),
      hash(d) == hash(bytes.fromhex("a9993e364706816aba3e25717850c26c9cd0d89d")))
for name in ("SHA1", "sha-256", "sha224", "md5", "", "sha1\x00", b"sha256\x00x", "sha2566"):
    err(hashlib.new, name)
err(hashlib.new, 1)
err(hashlib.new, None)
err(hashlib.new)
err(lambda: hashlib.new(name="sha1"))
err(hashlib.new, "sha1", 5)
err(hashlib.new, "sha1", b"", 1)
err(lambda: hashlib.new("sha1", dat=b""))
err(hashlib.new("sha1").update, 42)
err(hashlib.new("sha1").update)
err(hashlib.new("sha1").digest, 1)
h = hashlib.new("sha1")
err(setattr, h, "digest_size", 3)
print(h.digest_size, type(h).__name__)
err(type(h))
print(hashlib.__name__, sorted(dir(hashlib)), sorted(k for k in dir(h) if not k.startswith("__")))
