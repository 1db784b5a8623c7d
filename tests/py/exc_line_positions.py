# Each traceback entry names the line of the opcode that failed in its frame, also when code made
# afresh comes to lie where freed code lay, with its raise at the same place on another line.
import gc
import io
import traceback


def lines_of(e):
    buf = io.StringIO()
    traceback.print_exception(e, file=buf)
    return [int(t.split("line ")[1].split(",")[0]) for t in buf.getvalue().splitlines() if "line " in t]


def run(src, name, arg):
    ns = {}
    exec(src, ns)
    try:
        ns[name](arg)
    except Exception as e:
        return e


# Functions of one size and layout whose lines differ, each made after the last one was collected.
srcs = ["\n" * n + "def f(x):\n    raise ValueError(x)\n" for n in range(3)]
got = []
for k in range(24):
    gc.collect()
    got.append(run(srcs[k % 3], "f", k))
print([lines_of(e)[1] for e in got])

# More positions than are remembered, each with its own line.
many = "def h(x):\n" + "".join("    if x == %d:\n        raise KeyError(x)\n" % i for i in range(40))
ns = {}
exec(many, ns)
for rounds in range(2):
    seen = []
    for i in range(40):
        try:
            ns["h"](i)
        except KeyError as e:
            seen.append(lines_of(e)[1])
    print(seen)


# Two raises of one function, one after the other, each with its own line, in nested frames.
def two(x):
    if x % 2:
        raise IndexError(x)
    raise LookupError(x)


def outer(x):
    return two(x)


for x in range(4):
    try:
        outer(x)
    except LookupError as e:
        print(x, lines_of(e))
