# The time module's documented cases. The clocks are pyrun's virtual clock: every reading moves it
# by 100 us and a sleep by its own length, so the sleep rounding is measured exactly.
import time
from lib_check import err

t = time.struct_time((2000, 1, 1, 0, 0, 0, 5, 1, -1))
print(t)
print(t == (2000, 1, 1, 0, 0, 0, 5, 1, -1), t.tm_mon, t[8], len(t), t[1:3])
err(setattr, t, "tm_mon", 2)
print(time.struct_time([1, 2, 3, 4, 5, 6, 7, 8, 9]))
print(time.struct_time(tuple("abcdefghi")).tm_isdst)
err(time.struct_time, range(9))
err(time.struct_time, (1, 2, 3))
err(time.struct_time)

err(time.localtime)
err(time.localtime, None)
err(time.time)
err(time.localtime, 946684799)
err(time.localtime, -1)
err(time.localtime, 2147483648)
err(time.localtime, 1, 2)
err(time.localtime, float("inf"))
err(time.localtime, float("nan"))
err(time.localtime, "x")
print(time.localtime(946684800))
print(time.localtime(1000000000))
print(time.localtime(2147483647))
print(time.localtime(946684800.0))

err(time.mktime, (1999, 12, 31, 23, 59, 59, 0, 0, 0))
print(time.mktime((2000, 1, 1, 0, 0, -1, 0, 0, 0)))
print(time.mktime((2000, 13, 1, 0, 0, 0, 0, 0, 0)))
print(time.mktime((2038, 1, 19, 3, 14, 8, 0, 0, 0)))
print(time.mktime((2000, 1, 1, 0, 0, 0, "x", None, "y")))
print(time.mktime(time.localtime(1234567890)))
err(time.mktime, [2000, 1, 1, 0, 0, 0, 0, 0, 0])
err(time.mktime, (2000, 1, 1))
err(time.mktime, (2000, 1.5, 1, 0, 0, 0, 0, 0, 0))
err(time.mktime, (2000, 2**31, 1, 0, 0, 0, 0, 0, 0))


def slept_ns(seconds):
    a = time.monotonic_ns()
    time.sleep(seconds)
    return time.monotonic_ns() - a


# Whole milliseconds: the second reading adds 100 us of its own, and a millisecond is 32 steps of
# 1/32768 s. 0.0015 as a float object is a little below 1.5 ms, so it rounds down.
for s in (0, 0.0004, 0.0006, 0.0015, 0.0016, 1.4996, True, False, -0.001):
    print(s, (slept_ns(s) + 500000) // 1000000)
for s in (-0.002, 3000000, float("inf"), float("-inf"), float("nan")):
    err(time.sleep, s)
err(time.sleep, "1")
err(lambda: time.sleep(seconds=1))

a = time.monotonic()
time.sleep(2)
b = time.monotonic()
print(type(a).__name__, 1.99 < b - a < 2.01)
x = time.monotonic_ns()
print(type(x).__name__, time.monotonic_ns() > x)
err(time.monotonic, 1)
err(time.monotonic_ns, 1)
print(time.__name__, sorted(dir(time)))
