# msgpack: pack and unpack of small mixed records through io.BytesIO, one object a stream (as
# python3-msgpack's unpack reads the whole stream). Prints the number of operations and a
# checksum of what was read back, the same under CPython with python3-msgpack (the encodings
# differ: this encoder writes 128 to 255 as int 16).
import io
import msgpack

N = 40000
record = {"id": 0, "name": "sensor", "values": [1, -2, 300, 70000], "ok": True, "raw": b"\x00\x01\x02"}
total = 0
for i in range(N):
    record["id"] = i
    for obj in (record, [i, "x" * (i & 15), None]):
        out = io.BytesIO()
        msgpack.pack(obj, out)
        out.seek(0)
        back = msgpack.unpack(out)
        total += back["id"] + sum(back["values"]) if isinstance(back, dict) else len(back[1])
print("ops", N * 4)
print(total)
