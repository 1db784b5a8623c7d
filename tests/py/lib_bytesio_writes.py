# BytesIO and StringIO writes and reads of every small size, at the end, inside the content,
# past the end after a seek, and into a stream made from initial content.
import io


def model_write(data, pos, piece):
    if not piece:
        return data, pos
    if pos > len(data):
        data = data + b"\0" * (pos - len(data))
    return data[:pos] + piece + data[pos + len(piece):], pos + len(piece)


for start in (b"", b"abc", b"0123456789abcdefghij"):
    for seek_to in (None, 0, 2, 25):
        s = io.BytesIO(start)
        data, pos = start, 0
        if seek_to is None:
            s.seek(0, 2)
            pos = len(start)
        else:
            s.seek(seek_to)
            pos = seek_to
        for n in range(11):
            piece = bytes(range(65 + n, 65 + 2 * n))
            assert s.write(piece) == n
            data, pos = model_write(data, pos, piece)
            if s.tell() != pos or s.getvalue() != data:
                print("write differs", start, seek_to, n, s.getvalue(), data)
        s.seek(0)
        got = []
        for n in range(12):
            got.append(s.read(n))
        print(len(start), seek_to, len(data), b"".join(got) == data[:66], got[-1])

# A stream far larger than its first buffer, one byte at a time and then in a block.
s = io.BytesIO()
for i in range(300):
    s.write(bytes([i & 0xff]))
s.write(b"z" * 40)
s.seek(5)
s.write(b"\xff\xfe")
v = s.getvalue()
print(len(v), v[:8], v[295:302], sum(v))

t = io.StringIO("héllo")
t.seek(0, 2)
t.write("x")
t.write("wörld")
t.seek(1)
print(repr(t.read(3)), repr(t.getvalue()))

s = io.BytesIO(b"abc")
s.close()
try:
    s.write(b"x")
except ValueError:
    print("ValueError")
