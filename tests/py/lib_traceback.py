# The traceback module prints exactly what the runner prints for an uncaught exception; the last
# exception of this program is left uncaught, so both texts end the output.
import io
import traceback
from lib_check import err


def f():
    raise ValueError("bad")


def g():
    f()


def h():
    g()


try:
    h()
except ValueError as e:
    caught = e

tb, ctx, cause = caught.__traceback__, caught.__context__, caught.__cause__
traceback.print_exception(caught)
print(caught.__traceback__ is tb, caught.__context__ is ctx, caught.__cause__ is cause)
traceback.print_exception(type(caught), caught, caught.__traceback__)
traceback.print_exception(None, caught, None)
err(traceback.print_exception, caught, None, None)
traceback.print_exception(caught, limit=0)
traceback.print_exception(None, caught, caught.__traceback__, limit=0)
err(traceback.print_exception, None, caught, 42)
print(caught.__traceback__ is tb)
traceback.print_exception(None, caught, 42, limit=0)
for limit in (1, 2, 3, 5, -1, -2, -5):
    print("limit", limit)
    traceback.print_exception(caught, limit=limit)
traceback.print_exception(ValueError("never raised"))

# Chained exceptions, under the same limit, and chain=False.
try:
    try:
        h()
    except ValueError:
        raise KeyError("second")
except KeyError as e:
    chained = e
traceback.print_exception(chained, limit=1)
traceback.print_exception(chained, chain=False)
print(chained.__context__ is not None)
try:
    try:
        f()
    except ValueError as first:
        raise RuntimeError("from") from first
except RuntimeError as e:
    caused = e
traceback.print_exception(caused)

# Streams and formatting.
s = io.StringIO()
traceback.print_exception(caught, file=s)
lines = traceback.format_exception(caught)
print(type(lines).__name__, len(lines), lines[0] == s.getvalue())
print(traceback.format_exception(caught, file=None) == lines, traceback.format_exception(None, caught, caught.__traceback__, 1))
err(traceback.format_exception, caught, file=s)
err(traceback.format_exception, caught, None, None, None, s)
err(traceback.print_exception, caught, file=42)
err(traceback.print_exception, caught, limit="x")
err(traceback.print_exception, caught, limit=2**40)
err(traceback.print_exception)
err(lambda: traceback.print_exception(value=caught))
err(traceback.print_exception, 1, 2, 3, 4, 5, 6, 7)
err(lambda: traceback.print_exception(caught, colour=1))
err(lambda: traceback.print_exception(caught, caught, value=caught))
err(traceback.print_exception, 5)


class Custom(OSError):
    pass


try:
    raise Custom(2, "custom")
except Custom as e:
    traceback.print_exception(e)
    print(traceback.format_exception(e)[0].splitlines()[-1])
print(traceback.__name__, sorted(dir(traceback)))
h()
