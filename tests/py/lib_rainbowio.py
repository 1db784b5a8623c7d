# rainbowio.colorwheel: the documented table, the single-precision 100/3 case and the positions
# outside 0 to 2**32.
import rainbowio
from lib_check import err

table = ((0, 0xFF0000), (1, 0xFC0300), (84, 0x03FC00), (84.5, 0x02FD00), (85, 0x00FF00), (86, 0x00FC03),
         (127.5, 0x00807F), (169, 0x0003FC), (170, 0x0000FF), (171, 0x0300FC), (212.5, 0x7F0080),
         (254, 0xFC0003), (255, 0xFF0000), (255.5, 0xFF0000), (256, 0xFF0000), (257, 0xFC0300),
         (300, 0x7B8400), (1000, 0xBA0045))
for pos, want in table:
    got = rainbowio.colorwheel(pos)
    print(pos, hex(got), got == want)
print(hex(rainbowio.colorwheel(True)), hex(rainbowio.colorwheel(False)), hex(rainbowio.colorwheel(100 / 3)))
for pos in (-1, -256, -255.5, -1e-10, 2**32, 2**40, 1e30, -1e30, float("inf"), float("-inf"), float("nan"), 10**50):
    print(pos, hex(rainbowio.colorwheel(pos)))
err(rainbowio.colorwheel, "1")
err(rainbowio.colorwheel)
err(lambda: rainbowio.colorwheel(n=1))
print(rainbowio.__name__, sorted(dir(rainbowio)))
