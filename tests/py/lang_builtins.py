# Expected output recorded from CPython 3.
import sys

print("a", "b", sep="-", end="!\n")
print(*[1, 2, 3])
sys.stdout.write("written\n")
print(round(2.5), round(3.5), round(-0.5), round(7, -1))
print(chr(65), ord("a"), repr("q'x"), ascii("x") if False else "skip")
print(getattr(sys, "nope", "default"), hasattr(sys, "path"), callable(len), callable(3))
print(all([1, 2]), any([0, ""]), isinstance(3, int), type(3).__name__, type("s") is str)
print(sorted("banana"), min("hello"), max([1, 5], [2]), len({1: 2}))
it = iter([10, 20])
print(next(it), next(it))
print(pow(2, 10), divmod(-7, 2), hash(7) == 7, id(None) == id(None))
print(int("42"), int(" 7 "), str(12), bool(""), bool([0]), list("ab"), tuple([1]))
x = 5
print(eval("x * 2"), dir(sys)[:0])
exec("y = x + 1")
print(y)
