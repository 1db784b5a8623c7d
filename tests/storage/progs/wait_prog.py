# Writes and waits for input; the drive flushes in the background meanwhile.
with open('/data.bin', 'wb') as f:
    f.write(bytes(range(256)) * 20)
print('marker')
input()
print('not reached')
