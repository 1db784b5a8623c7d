# Module attributes read and called at one place while the module changes: rebound by attribute,
# through its __dict__ and by code run in it, deleted (and then answered by a module __getattr__),
# grown past a table rebuild, and several modules in turn at one place.
import struct
import sys

import helper_mod


def call_f():
    try:
        return helper_mod.f(2)
    except AttributeError as e:
        return "no f"


def read_value():
    try:
        return helper_mod.VALUE
    except AttributeError:
        return "no VALUE"


seen = [call_f(), read_value()]
helper_mod.f = lambda x: x + 1
helper_mod.VALUE = 1
seen += [call_f(), call_f(), read_value(), read_value()]
helper_mod.__dict__["f"] = lambda x: x * 10
helper_mod.__dict__["VALUE"] = 2
seen += [call_f(), read_value()]
exec("def f(x):\n    return -x\nVALUE = 3\n", helper_mod.__dict__)
seen += [call_f(), read_value()]
for i in range(60):
    setattr(helper_mod, "grow%d" % i, i)
seen += [call_f(), read_value(), helper_mod.grow59]
del helper_mod.f
del helper_mod.VALUE
seen += [call_f(), read_value()]
helper_mod.__getattr__ = lambda name: (lambda x: "hook " + name) if name == "f" else "hook " + name
seen += [call_f(), read_value()]
helper_mod.f = lambda x: x - 1
seen += [call_f(), read_value()]
del helper_mod.__getattr__
del helper_mod.f
print("one module", seen)

# A fresh copy of the module, loaded after the old one is forgotten.
del sys.modules["helper_mod"]
import helper_mod

print("fresh", read_value(), call_f())

# Several modules in turn at one place, built-in and loaded from source.
helper_mod.calcsize = lambda fmt: "own calcsize"
seen = []
class Sizer:
    def calcsize(self, fmt):
        return "method of " + type(self).__name__


class Holder:
    pass


holder = Holder()
holder.calcsize = lambda fmt: "holder's own"
for m in (struct, helper_mod, sys, struct, helper_mod, Sizer(), struct, holder, Sizer(), helper_mod):
    seen.append(getattr(m, "__name__", "object"))
    try:
        seen.append(m.calcsize("<HI"))
    except AttributeError:
        seen.append("no calcsize")
print("modules in turn", seen)
