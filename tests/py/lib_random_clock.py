# Run with the random source failing: the first draw seeds from the millisecond clock, so it
# equals the first draw after seed() of the clock reading at that moment.
import random
import time

time.sleep(1.234)
first = random.getrandbits(32)
found = []
for t in range(1200, 1300):
    random.seed(t)
    if random.getrandbits(32) == first:
        found.append(t)
print(found)
# The marker value seeds from the clock again, which has hardly moved since.
random.seed(3986995898)
x = random.getrandbits(32)
random.seed(found[0])
print(x == random.getrandbits(32))
