# Expected output recorded from CPython 3, with one specified divergence written in by hand:
# a json syntax error says "syntax error in JSON" without a position.

import json

data = {"name": "board", "pins": [1, 2, 3], "on": True, "none": None, "nested": {"k": "v"}}
text = json.dumps(data)
back = json.loads(text)
print(back == data, sorted(back))
print(json.loads('[1, 2.5, "x", null, true, false, {"a": []}]'))
print(json.dumps([1, "two", None, False]))
try:
    json.loads("[1, 2")
except ValueError as e:
    print("ValueError", e)

# Separators of every length between the items and keys of dicts, nested too; an OrderedDict keeps
# its items in the same order everywhere.
from collections import OrderedDict

o = OrderedDict([("x", 1), ("y", {"z": 2}), ("w", [3, {}])])
for seps in [("", ""), (",", ":"), (" ;  ", "  =>  ")]:
    print(json.dumps(o, separators=seps))
print(json.dumps(o), {"r": {"s": 1}})
