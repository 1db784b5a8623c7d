# Corners of the language where a shortcut once gave a wrong answer: super() as a store or delete
# target, a code object run in two globals dicts, closing a generator that delegates, an empty
# f-string field, a JSON dict closed on a key, %-formatting left-justified with zeros, and length
# hints that are no plausible length.
import array
import json


class A:
    y = 5


class B(A):
    def store(self):
        super().x = 1

    def delete(self):
        del super().y

    def augment(self):
        super().y += 1

    def store2(self):
        super(B, self).x = 1

    def load(self):
        return super().y


b = B()
for name in ("store", "delete", "augment", "store2"):
    try:
        getattr(b, name)()
        print(name, "no error")
    except AttributeError:
        print(name, "AttributeError")
print("load", b.load(), hasattr(b, "x"), A.y)

# A function keeps the globals of the run that made it.
code = compile("x = G\ndef f():\n    return x\n", "<runs>", "exec")
g1 = {"G": 1}
g2 = {"G": 2}
exec(code, g1)
f1 = g1["f"]
exec(code, g2)
print("runs", f1(), g2["f"](), g1["x"], g2["x"])
exec(code, g1)
print("rerun", f1(), g1["f"]())


# Closing a generator suspended in yield from closes the delegate, then the generator itself.
def inner():
    try:
        yield 1
    finally:
        yield 2


def outer():
    try:
        yield from inner()
    finally:
        print("outer finally")


g = outer()
print(next(g))
try:
    g.close()
    print("closed")
except RuntimeError as e:
    print("RuntimeError", e)
print(list(g))


def quiet_inner():
    try:
        yield 1
    finally:
        print("inner finally")


def quiet_outer():
    try:
        yield from quiet_inner()
    finally:
        print("outer finally")


g = quiet_outer()
next(g)
g.close()
print(list(g))

x = 3
for src in ("f'{}'", "f'{ }'", "f'{=}'", "f'{x}{}'", "f'{x}'", "f'{x=}'", "f'{{}}'", "f'{ x }'"):
    try:
        print(src, repr(eval(src)))
    except SyntaxError:
        print(src, "SyntaxError")

for text in ('[{"a"}, {"b": 1}]', '{"a"}', '{"a": 1, "b"}', '{"a": {"b"}}', '[{"a": 1}]', '{"a": [1]}'):
    try:
        print(text, json.loads(text))
    except ValueError:
        print(text, "ValueError")

for fmt in ("[%-05d]", "[%-#08o]", "[%0-5d]", "[%-05x]", "[%-#08x]", "[%-08.2f]", "[%-+05d]", "[%- 06d]",
            "[%05d]", "[%-5d]"):
    print(fmt, fmt % 130, fmt % -7)
print(b"[%-05d]" % 13)


class Hint:
    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __iter__(self):
        return iter([1, 2, 3])


for n in (2**40, 1.5, -5, 3, 0):
    print(n, sorted(dict.fromkeys(Hint(n))), array.array("b", Hint(n)), bytearray(Hint(n)))
