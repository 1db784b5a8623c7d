"""Writes the json test fixtures as an oracle table (oracle_table.py): CPython's dumps of a set of
values, with what this interpreter prints back for them. Rows "dumps" (the value's repr, CPython's
text, the text expected here) and "loads" (CPython's text, the repr expected here)."""
import json
import sys

import oracle_table

VALUES = [
    [1, -2, 3.5, None, True, False],
    {"a": [1, {"b": None}], "c": "x\"y\\z\n\t\u0001"},
    "h\u00e9llo \u20ac",
    [[], {}, [[[]]]],
    123456789012345678901234567890,
    -0.25,
    {"nested": {"deeper": {"deepest": [1, 2, {"k": "v"}]}}},
]

# Read back only: CPython writes characters past the first plane as surrogate pairs of escapes,
# and the non-finite floats as Infinity, -Infinity and NaN, where the printers here write the
# characters themselves and inf, -inf and nan.
LOADS_ONLY = [
    "\U0001F600 smile \u00e9 \U00010348",
    [float("inf"), float("-inf"), float("nan")],
    {"max": float("inf")},
]


def here_dumps(v):
    # The printers escape only quote, backslash and control bytes, and keep UTF-8 as it is.
    return json.dumps(v, ensure_ascii=False)


def here_repr(v):
    return repr(v)


def main(path):
    rows = []
    for v in VALUES:
        text = here_dumps(v)
        assert json.loads(text) == v
        rows.append(["dumps", repr(v), json.dumps(v), text])
    for v in VALUES + LOADS_ONLY:
        rows.append(["loads", json.dumps(v), here_repr(v)])
    oracle_table.write(path, rows, "tests/oracle/gen_json_fixtures.py")


if __name__ == "__main__":
    main(sys.argv[1])
