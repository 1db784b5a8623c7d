# A traceback grows by one entry for each frame an exception leaves, whatever its length; the
# entries stay in order through deep, repeated and shared growth.
import io
import traceback


def down(n):
    if n == 0:
        raise ValueError(n)
    return down(n - 1) + 1


# The line numbers of the traceback's entries, outermost first, chained tracebacks included.
def lines_of(e):
    buf = io.StringIO()
    traceback.print_exception(e, file=buf)
    return [int(t.split("line ")[1].split(",")[0]) for t in buf.getvalue().splitlines() if "line " in t]


for depth in range(13):
    try:
        down(depth)
    except ValueError as e:
        print(depth, lines_of(e))

# Raised again and again, one exception keeps every entry.
again = KeyError("again")
for k in range(7):
    try:
        raise again
    except KeyError:
        pass
print(lines_of(again))

# One traceback record taken by a second exception grows for both; None gives a fresh one.
first = RuntimeError("first")
try:
    raise first
except RuntimeError:
    pass
second = RuntimeError("second")
second.__traceback__ = first.__traceback__
for depth in (2, 3):
    try:
        try:
            down(depth)
        except ValueError:
            raise second
    except RuntimeError:
        pass
print(first.__traceback__ is second.__traceback__, lines_of(first), lines_of(second))
second.__traceback__ = None
try:
    raise second
except RuntimeError:
    print(lines_of(second))
