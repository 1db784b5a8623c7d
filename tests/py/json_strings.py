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
# Characters past the first plane as CPython writes them, a surrogate pair of escapes, are one
# character each; an escape with a digit that is not hex is refused.
for d in ('"\\ud83d\\ude00"', '"a\\uD834\\uDD1Eb"', '["\\ud83d\\ude00", "\\u00e9"]', json.dumps("\U0001F600 \U00010348")):
    v = json.loads(d)
    first = v if isinstance(v, str) else v[0]
    print([len(x) for x in v] if isinstance(v, list) else len(v), repr(v), first.encode().hex())
for d in ('"\\u12g4"', '"\\u00"', '"\\uzzzz"', '"\\u 123"'):
    try:
        print("no error", repr(json.loads(d)))
    except ValueError:
        print("ValueError", repr(d))
# A state holding the non-finite floats is read back from what dumps wrote, and from the words
# other writers use.
state = {"max": float("inf"), "min": float("-inf"), "steps": [1.5, float("-inf")]}
back = json.loads(json.dumps(state))
print(back == state, sorted(back))
print(json.loads("[Infinity, -Infinity, NaN]"), json.loads("[-Infinity]"))
n = json.loads(json.dumps([float("nan")]))[0]
print(n != n)
