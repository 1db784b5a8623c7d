# Quoted and JSON forms of texts whose escapes fall at the start, in the middle and at the end,
# between runs of plain characters of every width.
import json

texts = ["", "plain", "'", '"', "a'b", 'a"b', "a'b\"c", "\\", "\\x\\", "\nab\tcd\r", "\x00\x1f\x7f\x80\xa0\xad",
         "é€😀", "ab\u2000cd\u2028\u2029\uffffé", "x\x01é\x02€\x03😀\x04", "end\n", "\tstart"]
for t in texts:
    print(repr(t), repr(t.encode()), repr([t, t]))
for t in ["", "plain", '"q"', "a\\b", "\n\r\t", "\x00x\x1fy", 'mix "q" \\ \x01 end']:
    print(json.dumps(t), json.dumps({t: [t]}), json.dumps(t, separators=(",", ":")))
print(repr(bytes(range(256))))
