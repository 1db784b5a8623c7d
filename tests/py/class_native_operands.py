# Instances of classes derived from native types as operands, in conversions and as the self of
# their base's methods: each reaches its native part, on either side of an operator.
import io


class I(int):
    pass


class F(float):
    pass


class L(list):
    pass


class B(bytes):
    pass


class S(str):
    pass


class SIO(io.StringIO):
    pass


class BIO(io.BytesIO):
    pass


def show(name, f):
    try:
        r = f()
    except Exception as e:
        r = "%s %s" % (type(e).__name__, e)
    print(name, repr(r))


cases = [
    # Reflected arithmetic: the native part of the right operand.
    ("1 + I(5)", lambda: 1 + I(5)),
    ("10 - I(3)", lambda: 10 - I(3)),
    ("2 * F(1.5)", lambda: 2 * F(1.5)),
    ("1.5 + I(2)", lambda: 1.5 + I(2)),
    ("I(2) + F(1.5)", lambda: I(2) + F(1.5)),
    ("F(2) * I(3)", lambda: F(2) * I(3)),
    ("2 ** I(3)", lambda: 2 ** I(3)),
    ("1 << I(3)", lambda: 1 << I(3)),
    ("[2] + L([1])", lambda: [2] + L([1])),
    ("2 * L([1])", lambda: 2 * L([1])),
    ("3 * S('ab')", lambda: 3 * S("ab")),
    ("'x' + S('ab')", lambda: "x" + S("ab")),
    ("b'x' + B(b'a')", lambda: b"x" + B(b"a")),
    ("divmod(7, I(2))", lambda: divmod(7, I(2))),
    # Orderings with the instance on the right.
    ("1 < I(5)", lambda: 1 < I(5)),
    ("1.0 >= F(1.5)", lambda: 1.0 >= F(1.5)),
    ("sorted([I(3), 1, 2])", lambda: sorted([I(3), 1, 2])),
    ("max(F(1.5), 1.0)", lambda: max(F(1.5), 1.0)),
    # Conversions.
    ("float(F(2.5))", lambda: float(F(2.5))),
    ("float(I(5))", lambda: float(I(5))),
    ("int(F(2.5))", lambda: int(F(2.5))),
    ("round(F(2.567), 1)", lambda: round(F(2.567), 1)),
    ("len(B(b'ab'))", lambda: len(B(b"ab"))),
    ("hash(B(b'ab')) == hash(b'ab')", lambda: hash(B(b"ab")) == hash(b"ab")),
    ("{b'ab': 1}[B(b'ab')]", lambda: {b"ab": 1}[B(b"ab")]),
    ("'%.1f' % F(2.5)", lambda: "%.1f" % F(2.5)),
    ("'{:x}'.format(I(255))", lambda: "{:x}".format(I(255))),
    ("'{:.1f}'.format(F(2.5))", lambda: "{:.1f}".format(F(2.5))),
    ("[1, 2, 3][I(1)]", lambda: [1, 2, 3][I(1)]),
    # Methods of the base on the instance.
    ("I(5).bit_length()", lambda: I(5).bit_length()),
    ("I(258).to_bytes(2, 'big')", lambda: I(258).to_bytes(2, "big")),
    ("I(2**40).bit_length()", lambda: I(2**40).bit_length()),
    ("I(2**40).to_bytes(6, 'big')", lambda: I(2**40).to_bytes(6, "big")),
    ("S('abc')[1:]", lambda: S("abc")[1:]),
    ("S('abc').upper()", lambda: S("abc").upper()),
    ("S(',').join(['a', 'b'])", lambda: S(",").join(["a", "b"])),
    ("S('{}').format(1)", lambda: S("{}").format(1)),
    ("S('ab').encode()", lambda: S("ab").encode()),
    ("B(b'ab')[0]", lambda: B(b"ab")[0]),
    ("B(b'ab').decode()", lambda: B(b"ab").decode()),
    ("B(b'abc').find(b'c')", lambda: B(b"abc").find(b"c")),
]
for name, f in cases:
    show(name, f)

s = SIO("zz")
print(s.getvalue(), s.read(1), s.tell())
s.seek(0, 2)
s.write("ab")
print(s.getvalue())
s.seek(0)
print(s.readline(), list(SIO("a\nb")))
b = BIO(b"xy")
print(b.read(), b.write(b"q"), b.getvalue())
print("hi", file=s)
print(repr(s.getvalue()))
with SIO() as w:
    w.write("k")
    print(w.getvalue())
