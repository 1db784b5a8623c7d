#!/usr/bin/env python3
"""Working storage the bitmap tools cannot have: with the collected heap exhausted (pyrun
--heap-limit, then the rest taken by the program), readinto's row, dither's rows and morph's
weights raise MemoryError before any pixel or the dirty area changes, and a flood fill that runs
out of room keeps the pixels it wrote and leaves the dirty area alone.

    bitmap_memory.py PYRUN"""
import subprocess
import sys
import tempfile

PROGRAM = r'''
import gc, io, displayio, bitmaptools, bitmapfilter, _bitmaptest as T

junk = []


def exhaust(block):
    """Takes the heap in blocks until one more cannot be had."""
    try:
        while True:
            junk.append(bytearray(block))
    except MemoryError:
        pass


def attempt(label, fn, block, *bitmaps):
    before = [(T.dump(b), T.dirty(b)) for b in bitmaps]
    exhaust(block)
    try:
        fn()
        outcome = 'ok'
    except MemoryError:
        outcome = 'MemoryError'
    junk.clear()
    gc.collect()
    same = before == [(T.dump(b), T.dirty(b)) for b in bitmaps]
    print(label, outcome, 'unchanged' if same else 'changed')


# readinto: a row of 8000 32-bit pixels is 32000 bytes.
b = displayio.Bitmap(8000, 1, 16)
T.set_dirty(b, 0, 0, 0, 0)
s = io.BytesIO(bytes(range(256)) * 125)
attempt('readinto', lambda: bitmaptools.readinto(b, s, 32), 16000, b)
print('stream at', s.tell())
bitmaptools.readinto(b, s, 32)
print('readinto with room', T.dirty(b), b[1, 0], b[255, 0])

# dither: three rows of 4004 cells and 4000 flags.
d = displayio.Bitmap(4000, 1, 2)
src = displayio.Bitmap(4000, 1, 256)
src.fill(200)
T.set_dirty(d, 0, 0, 0, 0)
attempt('dither', lambda: bitmaptools.dither(d, src, displayio.Colorspace.L8), 8000, d, src)
bitmaptools.dither(d, src, displayio.Colorspace.L8)
print('dither with room', T.dirty(d), d[0, 0], d[3999, 0])


# morph: 2601 weights take 10404 bytes; a million of them more than the heap holds.
class Weights:
    def __init__(self, n):
        self.n, self.reads = n, 0

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        self.reads += 1
        return 1 if i == self.n // 2 else 0


m = displayio.Bitmap(5, 4, 65536)
for i in range(20):
    m[i] = i * 3001
w = Weights(51 * 51)
attempt('morph', lambda: bitmapfilter.morph(m, w), 5000, m)
print('weights read', w.reads)
w = Weights(1001 * 1001)
attempt('morph huge', lambda: bitmapfilter.morph(m, w), 1 << 20, m)
print('weights read', w.reads)
bitmapfilter.morph(m, Weights(51 * 51))
print('morph with room', [m[i] for i in (0, 7, 19)])

# boundary_fill: every queued point is a tuple; the fill stops where the heap ends, with a few
# kilobytes left to it. The reserve is collected here: the collection the fill's first failing
# allocation makes could still find its address in a dead word of the machine stack.
f = displayio.Bitmap(300, 300, 2)
T.set_dirty(f, 0, 0, 0, 0)
reserve = bytearray(6000)
exhaust(64)
reserve = None
gc.collect()
try:
    bitmaptools.boundary_fill(f, 150, 150, 1)
    print('fill ok')
except MemoryError:
    print('fill MemoryError')
junk.clear()
gc.collect()
filled = sum(f[i] for i in range(300 * 300))
print('filled part', 0 < filled < 300 * 300, T.dirty(f))
'''

EXPECTED = """readinto MemoryError unchanged
stream at 0
readinto with room (0, 0, 8000, 1) 4 12
dither MemoryError unchanged
dither with room (0, 0, 4000, 1) 1 1
morph MemoryError unchanged
weights read 0
morph huge MemoryError unchanged
weights read 0
morph with room [0, 21007, 57019]
fill MemoryError
filled part True None
"""


def main():
    pyrun = sys.argv[1]
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(PROGRAM)
    r = subprocess.run([pyrun, "--heap-limit", "120000", f.name], capture_output=True, text=True, timeout=120)
    if r.stdout != EXPECTED or r.returncode != 0:
        print("--- expected\n%s--- got (exit %d)\n%s%s" % (EXPECTED, r.returncode, r.stdout, r.stderr))
        return 1
    print("MemoryError before any change, and a flood fill kept as far as it got")
    return 0


if __name__ == "__main__":
    sys.exit(main())
