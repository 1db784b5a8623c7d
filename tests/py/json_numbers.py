# json.loads of integers of every digit count around the small-int limits, negative and zero, as
# list items and dict values, next to floats and malformed numbers.
import json

texts = []
for digits in range(1, 13):
    n = int("9" * digits)
    texts += [str(n), str(-n), str(n // 7), "1" + "0" * (digits - 1)]
texts += ["0", "-0", "1073741823", "1073741824", "-1073741824", "-1073741825", "2147483647", "4294967296"]
values = json.loads("[" + ",".join(texts) + "]")
print(values == [int(t) for t in texts], all(type(v) is int for v in values))
print(sorted(json.loads('{"a": 123456789, "b": -987654321, "c": [0, -1, 2], "d": 1.5, "e": -2e3, "f": 10}').items()))
for bad in ("[1-2]", "[--1]", "[-]", "[1+]", "[+1]", "-", "12a"):
    try:
        print(bad, json.loads(bad))
    except ValueError:
        print(bad, "ValueError")
