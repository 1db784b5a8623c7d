#!/usr/bin/env python3
"""The display colour conversions, written anew from their formulas, as tables for the colour
tests: every 16-bit input of each input colour space expanded to RGB888; a 17-step RGB888 grid
through every display format; luma, chroma and hue of the grid; the dither noise on a 64 x 64
grid, in single precision through struct 'f'.

Writes OUT/color_oracle.inc (the display formats, in the order of the table) and
OUT/color_oracle.bin (little-endian 32-bit words, section after section as the .inc describes)."""
import os
import struct
import sys

M32 = 0xFFFFFFFF
NOT_OPAQUE = 0xFFFFFFFF


def channels(c):
    return c >> 16, (c >> 8) & 0xFF, c & 0xFF


def rep5(c5):
    return (c5 << 3) | (c5 >> 2)


def swap(v):
    return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF)


def expand(space, v):
    if space in (3, 4, 7, 8):
        v = swap(v & 0xFFFF)
    if space in (1, 3, 5, 7):  # 5-6-5
        hi, g, lo = (v >> 11) << 3, ((v >> 5) << 2) & 0xFF, (v << 3) & 0xFF
    elif space in (2, 4, 6, 8):  # 5-5-5
        hi, g, lo = rep5((v >> 10) & 0x1F), rep5((v >> 5) & 0x1F), rep5(v & 0x1F)
    elif space == 9:
        return (v & 0xFF) * 0x010101
    else:
        return v
    r, b = (lo, hi) if space in (5, 6, 7, 8) else (hi, lo)
    return (r << 16) | (g << 8) | b


def rgb565(c):
    return (((c >> 19) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F)) & 0xFFFF


def rgb332(c):
    return (((c >> 21) << 5) | (((c >> 13) & 7) << 2) | ((c >> 6) & 3)) & 0xFF


def rgbd(c):
    return (((c >> 23) & 1) << 3) | (((c >> 15) & 1) << 2) | (((c >> 7) & 1) << 1)


def luma(c):
    r, g, b = channels(c)
    return ((r * 19 + g * 182 + b * 54) // 255) & 0xFF


def chroma(c):
    r, g, b = (x & 0xFF for x in channels(c))
    return max(r, g, b) - min(r, g, b)


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def hue(c):
    r, g, b = (x & 0xFF for x in channels(c))
    mx, mn = max(r, g, b), min(r, g, b)
    ch = mx - mn
    if ch == 0:
        return 0
    if r == mx:
        h = tdiv((g - b) * 40, ch)
    elif g == mx:
        h = tdiv(((b - r) + 2 * ch) * 40, ch)
    else:
        h = tdiv(((r - g) + 4 * ch) * 40, ch)
    return h + 240 if h < 0 else h


def sixcolor(c):
    if chroma(c) <= 63:
        return 1 if luma(c) >= 128 else 0
    h = hue(c)
    for top, index in ((9, 3), (62, 2), (126, 6), (211, 5), (239, 3)):
        if h <= top:
            return index


def sevencolor(c):
    if chroma(c) <= 63:
        return 1 if luma(c) >= 128 else 0
    h = hue(c)
    for top, index in ((9, 4), (30, 6), (62, 5), (126, 2), (211, 3), (239, 4)):
        if h <= top:
            return index


def matches(highlight, h):
    d = highlight - h
    return -10 <= d <= 10 or d < -219 or d > 219


def convert(fmt, c):
    """The display value of RGB888 colour c, or NOT_OPAQUE."""
    depth, gray, gbit, tri, four, six, seven, swapped, tri_hue, four_hue = fmt
    if depth == 16:
        p = rgb565(c)
        return swap(p) if swapped else p
    if tri or four:
        p = luma(c) >> (8 - depth)
        ch, h = chroma(c), hue(c)
        if tri:
            if ch > 16 and matches(tri_hue, h):
                p = 0 if gray else 1
            elif not gray:
                p = 0
        else:
            p >>= 1
            if ch > 16:
                if matches(tri_hue, h):
                    p = 2
                if matches(four_hue, h):
                    p = 3
        return p
    if gray and depth <= 8:
        return (luma(c) >> gbit) & ((1 << depth) - 1)
    if depth in (24, 32):
        return c
    if depth == 8:
        return rgb332(c)
    if depth == 4:
        return sixcolor(c) if six else sevencolor(c) if seven else rgbd(c)
    return NOT_OPAQUE


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def noise1(n):
    n = (n ^ (n >> 13)) & M32
    t = (n * n) & M32
    t = (t * 60493 + 19990303) & M32
    t = (n * t + 1376312589) & M32
    nn = t & 0x7FFFFFFF
    return int(f32(f32(f32(nn) / 2147483648.0) * 255.0))


def noise2(x, y):
    return noise1((x + y * 65535) & M32)


# depth, grayscale, grayscale_bit, tricolor, fourcolor, sixcolor, sevencolor, reverse_bytes_in_word,
# tricolor_hue, fourcolor_hue
FORMATS = [(16, 0, 0, 0, 0, 0, 0, 0, 0, 0), (16, 0, 0, 0, 0, 0, 0, 1, 0, 0), (8, 0, 0, 0, 0, 0, 0, 0, 0, 0),
           (4, 0, 0, 0, 0, 0, 0, 0, 0, 0), (4, 0, 0, 0, 0, 1, 0, 0, 0, 0), (4, 0, 0, 0, 0, 0, 1, 0, 0, 0),
           (24, 0, 0, 0, 0, 0, 0, 0, 0, 0), (32, 0, 0, 0, 0, 0, 0, 0, 0, 0), (2, 0, 6, 0, 0, 0, 0, 0, 0, 0)]
for d in (1, 2, 4, 8):
    for bit in sorted({8 - d, 0, 3, 7}):
        FORMATS.append((d, 1, bit, 0, 0, 0, 0, 0, 0, 0))
for d in (1, 2):
    for gray in (0, 1):
        for h in (0, 40, 80, 160, 230):
            FORMATS.append((d, gray, 8 - d, 1, 0, 0, 0, 0, h, 0))
        FORMATS.append((d, gray, 8 - d, 0, 1, 0, 0, 0, 0, 80))
        FORMATS.append((d, gray, 8 - d, 0, 1, 0, 0, 0, 40, 160))
        FORMATS.append((d, gray, 8 - d, 0, 1, 0, 0, 0, 235, 5))

STEPS = [min(i * 16, 255) for i in range(17)]
GRID = [(r << 16) | (g << 8) | b for r in STEPS for g in STEPS for b in STEPS]
SPACES = range(1, 9)


def main():
    out = sys.argv[1]
    words = []
    for space in SPACES:
        words += [expand(space, v) for v in range(65536)]
    words += [expand(9, v) for v in range(256)]
    for fmt in FORMATS:
        words += [convert(fmt, c) for c in GRID]
    words += [luma(c) for c in GRID] + [chroma(c) for c in GRID] + [hue(c) for c in GRID]
    words += [noise2(x, y) for y in range(64) for x in range(64)]
    with open(os.path.join(out, 'color_oracle.bin'), 'wb') as f:
        f.write(struct.pack('<%dI' % len(words), *words))
    lines = ['// Generated by tests/oracle/gen_color_oracle.py from the conversion formulas.',
             'constexpr uint32_t kOracleSteps[] = {%s};' % ', '.join(map(str, STEPS)),
             'constexpr OracleFormat kOracleFormats[] = {']
    lines += ['    {%s},' % ', '.join(map(str, fmt)) for fmt in FORMATS]
    lines += ['};', 'constexpr size_t kOracleWords = %d;' % len(words)]
    with open(os.path.join(out, 'color_oracle.inc'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
