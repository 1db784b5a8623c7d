# msgpack over StringIO and BytesIO: records one after another in one stream, written inside
# content it already holds, past its end, cut short, closed, and through a subclass.
# Expected output from the interpreter itself: its encoder differs from python3-msgpack on purpose.
import io
import msgpack


def enc(o):
    b = io.BytesIO()
    msgpack.pack(o, b)
    return b.getvalue()


def outcome(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return type(e).__name__


records = [0, -1, 127, -32, 300, 70000, -70000, "", "x" * 31, "y" * 40, b"\x00\x01", bytes(300), None, True,
           [1, [2, [3]]], {"a": 1, "b": [None, False]}, (4, 5), 1.5, ["s%d" % i for i in range(20)]]
s = io.BytesIO()
ends = []
for r in records:
    msgpack.pack(r, s)
    ends.append(s.tell())
whole = s.getvalue()
print(len(whole), whole == b"".join(enc(r) for r in records))
# Each record read back from where it starts ends where it was written.
starts = [0] + ends[:-1]
for r, a, b in zip(records, starts, ends):
    t = io.BytesIO(whole)
    t.seek(a)
    back = msgpack.unpack(t)
    if back != (list(r) if isinstance(r, tuple) else r) or t.tell() != b:
        print("differs", r, back, t.tell(), b)

# Written over content the stream was made with, and past its end.
for start, pos in ((b"", 0), (b"z" * 20, 0), (b"z" * 20, 5), (b"z" * 20, 19), (b"z" * 4, 9)):
    t = io.BytesIO(start)
    t.seek(pos)
    msgpack.pack({"k": [1, 2, 3], "v": "text"}, t)
    e = enc({"k": [1, 2, 3], "v": "text"})
    want = (start + b"\0" * pos)[:pos] + e + start[pos + len(e):]
    print(len(start), pos, t.tell(), t.getvalue() == want)

# Every cut of a record fails and reads no further than the stream's end.
e = enc({"n": [1, 300, 70000], "s": "abc", "b": b"xyz"})
print(sorted(set(outcome(msgpack.unpack, io.BytesIO(e[:k])) for k in range(len(e)))))
print(outcome(msgpack.unpack, io.BytesIO(e)))

closed = io.BytesIO()
closed.close()
print(outcome(msgpack.pack, 1, closed), outcome(msgpack.unpack, closed))


class Sub(io.BytesIO):
    pass


sub = Sub()
print(outcome(msgpack.pack, [1, 2], sub), sub.getvalue(), outcome(msgpack.unpack, Sub(sub.getvalue())))
t = io.StringIO()
print(outcome(msgpack.pack, 5, t), outcome(msgpack.pack, 6, t), repr(outcome(t.getvalue)))
