# json.loads of documents whose last value runs to the very end of the text, or stops at a
# separator, a closing bracket, a NUL or a bad byte; the same texts from str, bytes, bytearray
# and a StringIO stream (whose load takes the first value) must give the same answers. The
# expected output is this reader's own: it passes over blanks and commas between values and
# ends a text at a NUL, where CPython raises.
import io
import json

docs = ["7", "-7", "12", "-0", "1.5", "-2e3", "1e+2", "123456789", "1234567890", "-1073741825",
        "[1]", "[1,2]", "[12, -3]", "[1.25]", "{\"a\":1}", "{\"a\": -12}", "{\"a\":[1,2.5]}",
        " 5 ", "5\n", "\t[3]\r\n", "[1,\n2]", "\"x\"", "[\"a\",1]", "true", "[null,false]",
        "12a", "1-2", "[1-]", "-", "[-]", "1 2", "[1 2]", "[1,]", "[", "]", "", " ", "1.", "[.5]",
        "[\"ab\\n\", 3]", "[\"a\\u00e9\", 4]", "{\"k\": \"v\\\"\"}", "12\x00", "12\x00x", "[1]\x00x",
        "[3,\x004]", "\"a\x00b\"", "-\x00", "1e\x00"]


def show(load, text):
    try:
        return repr(load(text))
    except ValueError:
        return "ValueError"


for doc in docs:
    a = show(json.loads, doc)
    b = show(json.loads, doc.encode())
    c = show(json.loads, bytearray(doc.encode()))
    d = show(json.load, io.StringIO(doc))
    print(repr(doc), a, "" if a == b == c == d else ("differs", b, c, d))
