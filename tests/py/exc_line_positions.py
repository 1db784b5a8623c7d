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
        return lines_of(e)[1:]


# Same-sized functions whose lines differ: blank lines before the def move every line, extra
# statements move only the raise.
for k in range(16):
    src = "\n" * (k % 4) + "def f(x):\n" + "    y = x\n" * (k // 4 % 2) + "    raise ValueError(x)\n"
    print(k, run(src, "f", k))
    gc.collect()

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
