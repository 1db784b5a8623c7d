#!/usr/bin/env python3
"""The glyphs of the built-in terminal font, from a fixed-cell PCF font file (gzip-compressed).

    gen_terminal_font.py FONT.pcf.gz OUT.cpp

Reads the file's metrics, bitmaps, encodings and accelerators, places each glyph of the code points
32 to 126 in a 6 x 12 cell by the font's ascent and the glyph's bearing, and writes the cells side by
side as one 570 x 12 strip at 1 bit per pixel: 18 words a row, the leftmost pixel of each byte in its
top bit, a set bit for ink. The words hold the bytes in memory order (little-endian), so the strip
reads as bytes exactly as the bitmap store reads 1-bit rows. Fails when the font does not fit the
cell, when a glyph is missing or when a printable glyph has no ink."""
import gzip
import struct
import sys

CELL_W, CELL_H = 6, 12
FIRST, LAST = 32, 126
GLYPHS = LAST - FIRST + 1
ROW_WORDS = (GLYPHS * CELL_W + 31) // 32

PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_COMPRESSED_METRICS = 0x100


def fail(text):
    sys.exit("gen_terminal_font: " + text)


class Table:
    """One table of the file: its format word and readers in its byte order."""

    def __init__(self, data, toc, kind):
        if kind not in toc:
            fail("the font has no table %#x" % kind)
        offset = toc[kind]
        self.data = data
        (self.format,) = struct.unpack_from("<I", data, offset)
        self.big = bool(self.format & (1 << 2))
        self.pos = offset + 4

    def read(self, code):
        fmt = (">" if self.big else "<") + code
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += struct.calcsize(fmt)
        return values if len(values) > 1 else values[0]


def load(path):
    with gzip.open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x01fcp":
        fail("%s is not a PCF file" % path)
    (count,) = struct.unpack_from("<I", data, 4)
    toc = {}
    for i in range(count):
        kind, _fmt, _size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
        toc[kind] = offset
    return data, toc


def metrics(data, toc):
    t = Table(data, toc, PCF_METRICS)
    result = []
    if t.format & PCF_COMPRESSED_METRICS:
        for _ in range(t.read("H")):
            left, right, width, ascent, descent = (b - 0x80 for b in t.read("5B"))
            result.append((left, right, width, ascent, descent))
    else:
        for _ in range(t.read("I")):
            left, right, width, ascent, descent, _attr = t.read("5hH")
            result.append((left, right, width, ascent, descent))
    return result


def bitmaps(data, toc, glyph_metrics):
    t = Table(data, toc, PCF_BITMAPS)
    count = t.read("I")
    offsets = [t.read("I") for _ in range(count)]
    sizes = [t.read("I") for _ in range(4)]
    pad = 1 << (t.format & 3)
    unit = 1 << ((t.format >> 4) & 3)
    msb_bit = bool(t.format & (1 << 3))
    base = t.pos
    raw = data[base:base + sizes[t.format & 3]]
    if t.big != msb_bit and unit > 1:
        # Bytes run against the bit order inside each scan unit.
        raw = b"".join(raw[i:i + unit][::-1] for i in range(0, len(raw), unit))
    glyphs = []
    for i, (left, right, _w, ascent, descent) in enumerate(glyph_metrics):
        width, height = right - left, ascent + descent
        stride = ((width + 7) // 8 + pad - 1) // pad * pad
        rows = []
        for y in range(height):
            row = raw[offsets[i] + y * stride:offsets[i] + (y + 1) * stride]
            bits = []
            for x in range(width):
                byte = row[x // 8]
                bit = (byte >> (7 - x % 8)) if msb_bit else (byte >> (x % 8))
                bits.append(bit & 1)
            rows.append(bits)
        glyphs.append(rows)
    return glyphs


def encoding(data, toc):
    t = Table(data, toc, PCF_BDF_ENCODINGS)
    min2, max2, min1, max1, _default = t.read("5h")
    if min1 != 0 or max1 != 0:
        fail("only single-byte encodings are read")
    table = {}
    for code in range(min2, max2 + 1):
        index = t.read("H")
        if index != 0xFFFF:
            table[code] = index
    return table


def font_ascent(data, toc):
    kind = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in toc else PCF_ACCELERATORS
    t = Table(data, toc, kind)
    t.read("8B")
    ascent, descent = t.read("ii")
    if ascent + descent != CELL_H:
        fail("ascent %d and descent %d do not make a %d-row cell" % (ascent, descent, CELL_H))
    return ascent


def strip(path):
    data, toc = load(path)
    glyph_metrics = metrics(data, toc)
    glyph_bits = bitmaps(data, toc, glyph_metrics)
    codes = encoding(data, toc)
    ascent = font_ascent(data, toc)
    pixels = [[0] * (ROW_WORDS * 32) for _ in range(CELL_H)]
    for code in range(FIRST, LAST + 1):
        if code not in codes:
            fail("no glyph for code point %d" % code)
        index = codes[code]
        left, right, width, g_ascent, _descent = glyph_metrics[index]
        if width != CELL_W:
            fail("code point %d advances %d, not %d" % (code, width, CELL_W))
        top = ascent - g_ascent
        ink = 0
        for y, row in enumerate(glyph_bits[index]):
            for x, bit in enumerate(row):
                cx, cy = left + x, top + y
                if not bit:
                    continue
                if not (0 <= cx < CELL_W and 0 <= cy < CELL_H):
                    fail("code point %d has ink outside its cell" % code)
                pixels[cy][(code - FIRST) * CELL_W + cx] = 1
                ink += 1
        if (ink == 0) != (code == FIRST):
            fail("code point %d: %s" % (code, "no ink" if ink == 0 else "the space has ink"))
    return pixels


def words(pixels):
    out = []
    for row in pixels:
        row_bytes = bytes(sum(bit << (7 - i) for i, bit in enumerate(row[b * 8:b * 8 + 8]))
                          for b in range(ROW_WORDS * 4))
        out.extend(struct.unpack("<%dI" % ROW_WORDS, row_bytes))
    return out


def main():
    if len(sys.argv) != 3:
        fail("usage: gen_terminal_font.py FONT.pcf.gz OUT.cpp")
    values = words(strip(sys.argv[1]))
    lines = ["// Generated by tools/gen_terminal_font.py from %s." % sys.argv[1].rsplit("/", 1)[-1],
             "#include <cstdint>", "",
             "extern const uint32_t font_bitmap_data[%d];" % len(values),
             "const uint32_t font_bitmap_data[%d] = {" % len(values)]
    for i in range(0, len(values), ROW_WORDS // 2):
        lines.append("    " + ", ".join("0x%08x" % v for v in values[i:i + ROW_WORDS // 2]) + ",")
    lines.append("};")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
