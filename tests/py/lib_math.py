# The math module's documented cases; values are printed with the bits of their single-precision
# pattern where the last digit matters. CPython judges the functions separately.
import math
import struct
from lib_check import err


def bits(x):
    return struct.pack(">f", x).hex()


print(bits(math.e), bits(math.pi), bits(math.degrees(math.pi)), math.radians(180) == math.pi)
err(math.sqrt, -1)
err(math.sqrt, float("-inf"))
print(bits(math.sqrt(-0.0)), math.sqrt(float("nan")), math.sqrt(True), math.sqrt(False), math.sqrt(4))
for args in ((0,), (-0.0,), (-1,), (1, 1), (1, 0), (1, -2), (2, 1.0)):
    err(math.log, *args)
print(math.log(float("nan")), math.log(2, float("nan")), math.log(1), bits(math.log(8, 2)), bits(math.log(math.e)))
print(math.acos(2), math.asin(-2), math.fmod(1, 0), math.fmod(float("inf"), 1), math.sin(float("inf")),
      math.cos(float("-inf")), math.tan(float("inf")))
print(math.pow(0, -1), math.exp(1000), math.pow(-8, 1 / 3), math.pow(10, 40), math.exp(-1000), math.pow(2, 0.5) ** 2)
print(math.floor(2.5), math.ceil(-2.5), math.trunc(-2.5), math.floor(-0.5), math.ceil(0.5), math.trunc(1e9))
for f in (math.floor, math.ceil, math.trunc):
    err(f, float("inf"))
    err(f, float("-inf"))
    err(f, float("nan"))
print(math.floor(2**24 + 1), math.isinf(10**40), math.floor(1e30) == 1000000015047466219876688855040)
err(math.floor, 10**40)
print(math.ldexp(1, 2.9), math.ldexp(1.0, -1.5), math.ldexp(3, -1), math.ldexp(1, 200), math.ldexp(-1, -200),
      math.ldexp(1.0, float("nan")), math.ldexp(1, 1e10), math.ldexp(1, -1e10), math.ldexp(0.0, float("inf")))
print(math.frexp(8.0), math.frexp(0.0), math.frexp(-3), math.modf(-3.5), math.modf(2), math.modf(float("inf")))
print(math.isinf(float("-inf")), math.isfinite(float("nan")), math.isnan(float("nan")), math.isinf(1e38),
      math.isfinite(3.4e38), math.isinf(1e39), math.isnan(1), math.isfinite(True))
print(math.copysign(1.0, -0.0), math.copysign(1.0, float("nan")), math.copysign(-2, float("-nan")), math.fabs(-0.0),
      math.fabs(float("-inf")), math.fabs(-3))
print(bits(math.atan2(1, 0)), bits(math.atan2(0, -1)), bits(math.atan(float("inf"))))
err(math.pow, "a", None)
err(math.atan2, "a", "b")
err(math.ldexp, [], None)
err(math.sqrt, "4")
err(lambda: math.sqrt(x=4))
err(math.log)
err(math.log, 1, 2, 3)
err(math.pow, 2)
err(math.frexp, 1, 2)
print(math.__name__, len(dir(math)) - 2, sorted(k for k in dir(math) if not k.startswith("__")))
