# Strings read back by json.loads: plain runs, escapes at every place in a run, texts that end
# inside a string, and the same texts from bytes and bytearray.
import json

texts = ['""', '"a"', '"plain text"', '"\\n"', '"a\\n"', '"\\nb"', '"ab\\tcd\\\\ef\\"gh"', '"\\u00e9t\\u00e9"',
         '"caf\u00e9 \u4e2d"', '["x", "yy", "", "zzz"]', '{"key": "value", "k2": "v\\/2"}', '"\\b\\f\\r"',
         '  "spaced"  ', '["id", "name", "str"]', '"' + "long" * 40 + '"']
for t in texts:
    for src in (t, t.encode(), bytearray(t.encode())):
        got = json.loads(src)
        if src is t:
            print(repr(got))
        elif got != json.loads(t):
            print("differs", repr(src))
# Strings cut short, and a NUL inside one, are syntax errors.
for t in ('"abc', '"ab\\', '"ab\\"', '["a", "b', '"a\x00b"', '"', '{"k": "v}'):
    for src in (t, t.encode()):
        try:
            print("no error", json.loads(src))
        except ValueError:
            print("ValueError", repr(t))
# Written back: texts with and without escapes, alone and inside containers, to a str and to a
# stream, give the same text.
import io
for t in ("", "a", "plain text", 'q"uote', "back\\slash", "tab\there", "\x01", "end\x1f", "x" * 300,
          ["a", "b\n", ""], {"k": "v", "k\"2": ["\\", "ok"]}):
    f = io.StringIO()
    json.dump(t, f)
    print(json.dumps(t), f.getvalue() == json.dumps(t), json.loads(json.dumps(t)) == t)
# Read from a stream a byte at a time: blanks, tabs, newlines and punctuation between values.
docs = ['{"a": [1, 2, {"b": "c"}], "d": "e\\tf"}', '[\n\t"x" ,\r\n "y" ]', ' {"k" : "v" , "n" : null} ', '"s"',
        '[[], {}, [{}], ""]']
for d in docs:
    print(json.load(io.StringIO(d)), json.load(io.BytesIO(d.encode())) == json.loads(d))
for d in ('[1,', '[1 ,, 2', '{"a": [', ' '):
    try:
        print("no error", json.load(io.StringIO(d)))
    except ValueError:
        print("ValueError", repr(d))
