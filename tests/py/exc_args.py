# An exception keeps exactly the arguments it was made with, however many; keywords are refused.
class Mine(KeyError):
    pass


for args in [(), (1,), ("a", 2), (None, [3], "x"), tuple(range(40))]:
    for kind in (ValueError, KeyError, Mine):
        e = kind(*args)
        print(kind.__name__, e.args == args, len(e.args), str(e) if len(args) < 4 else "")
try:
    ValueError(1, x=2)
except TypeError:
    print("TypeError")
try:
    raise ValueError(*range(3))
except ValueError as e:
    print(e.args)
