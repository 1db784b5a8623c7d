# An int that fits 32 bits converts to a machine int, the most negative one too; one that does not
# raises OverflowError. Each conversion below at the edges of the signed 32-bit range: the indexes
# of the sequences, a font's code point, a shift count, round's digits, int's base and the count
# of a repeated sequence or text (an empty one, which repeats to nothing at once).
import terminalio

EDGES = (-(2**31) - 1, -(2**31), -(2**31) + 1, 2**31 - 1, 2**31)
CASES = (
    ("list", lambda v: [1][v]),
    ("tuple", lambda v: (1,)[v]),
    ("str", lambda v: "a"[v]),
    ("glyph", lambda v: terminalio.FONT.get_glyph(v)),
    ("shift", lambda v: 1 >> v),
    ("round", lambda v: round(5, v)),
    ("base", lambda v: int("1", v)),
    ("repeat", lambda v: len([] * v)),
    ("repeat_str", lambda v: len("" * v)),
    ("repeat_bytes", lambda v: len(b"" * v)),
)
for name, f in CASES:
    row = []
    for v in EDGES:
        try:
            row.append(repr(f(v)))
        except Exception as e:
            row.append(type(e).__name__)
    print(name, " ".join(row))
