# Writes, sleeps while the drive's background flush runs, says so and waits for input.
from time import sleep
with open('/data.bin', 'wb') as f:
    f.write(bytes(range(256)) * 20)
sleep(1.5)
print('marker')
input()
print('not reached')
