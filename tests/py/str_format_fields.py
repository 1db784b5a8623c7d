# Fields without a spec, and %s / %r without width or precision, next to the padded and cut forms.
class S:
    def __str__(self):
        return "<S str>"

    def __repr__(self):
        return "<S repr>"


class Sub(str):
    def __str__(self):
        return "sub-str"


class Bad:
    def __str__(self):
        raise ValueError("no text")


values = [0, -17, 2**70, 1.5, True, None, "text", "", b"by", [1, "a", (2,)], {"k": [None]}, S(), Sub("raw")]
for v in values:
    print("[{}|{!s}|{!r}|{:>5}|{!r:>6}]".format(v, v, v, "x", v))
    print("[%s|%r|%5s|%-5s|%.2s|%*s|%0s]" % (v, v, v, v, v, 3, v, v))
print("{0}{1}{0}".format("a", S()), "{k}-{k!r}".format(k=Sub("x")), "%(a)s/%(b)r" % {"a": S(), "b": "q"})
print(b"%s|%r|%4s" % (b"x", b"y", b"z"), "{}|{!r}|%s|%r".format("t\xe9\u20ac", "\xe9") % ("\U0001f600", "\xe9"))
for f in (lambda: "{}".format(Bad()), lambda: "%s" % Bad()):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)
# Specs with fields inside and specs longer than a short copy.
print("{:{}}|{:>{w}.{p}f}|{:{}>{}}|{:" ">000000000000000000000000000000000000000000007}|{:*^9}|{:08.3f}".format(
    "x", 5, 1.25, "y", "-", 4, "z", "mid", 2.5, w=10, p=2))
print(f"{7:>6}|{3:02d}|{-5:+05d}|{255:#x}|{'s':<3}|{12345:,}")
