#!/usr/bin/env python3
"""Writes fonts in the LVGL binary font format that lvfontio.OnDiskFont reads.

    mklvfont.py pcf SRC.pcf[.gz] OUT RANGES [--advance N]
        converts the glyphs of a PCF bitmap font (1 bit per pixel, blank rows and columns trimmed
        from each box) for the code points of RANGES, such as 0x20-0x7e,0x3041-0x3096; the header
        gives the default advance N (default 0: none, the reader derives it).
    mklvfont.py synthetic OUTDIR
        writes the small fonts of the tests, one per format point (see SYNTHETIC).

Standard library only: it runs at build time."""
import gzip
import os
import struct
import sys


class Glyph:
    def __init__(self, advance, x, y, rows, w=None, h=None):
        # rows: pixel values from the top row down, each row left to right; box x and y as the
        # format has them (left edge from the cell's left, bottom edge above the baseline). A box
        # size given apart from the rows makes a record whose pixels the file lacks.
        self.advance, self.x, self.y, self.rows = advance, x, y, rows
        self.w = (len(rows[0]) if rows else 0) if w is None else w
        self.h = len(rows) if h is None else h


class Bits:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc, self.n = 0, 0

    def bytes(self):
        if self.n:
            self.out.append(self.acc << (8 - self.n))
            self.acc, self.n = 0, 0
        return bytes(self.out)


def section(tag, payload):
    return struct.pack('<I', 8 + len(payload)) + tag + payload


def head_payload(font_size, ascent, default_advance, bpp, xy_bits, wh_bits, adv_bits, loca32):
    p = bytearray(36)
    struct.pack_into('<IHHHh', p, 0, 1, 4, font_size, ascent, ascent - font_size)
    struct.pack_into('<H', p, 22, default_advance)
    p[26] = 1 if loca32 else 0
    p[29], p[30], p[31], p[32] = bpp, xy_bits, wh_bits, adv_bits
    return bytes(p)


def glyph_record(g, bpp, xy_bits, wh_bits, adv_bits):
    b = Bits()
    b.put(g.advance, adv_bits)
    b.put(g.x & ((1 << xy_bits) - 1), xy_bits)
    b.put(g.y & ((1 << xy_bits) - 1), xy_bits)
    b.put(g.w, wh_bits)
    b.put(g.h, wh_bits)
    for row in g.rows:
        for v in row:
            b.put(v, bpp)
    return b.bytes()


def cmap_payload(subtables):
    """subtables: (format, range_start, range_length, glyph_offset, data) with data the entries:
    glyph id bytes (format 0), code point deltas (format 3), none (format 2 and others)."""
    count = len(subtables)
    head = bytearray(struct.pack('<I', count))
    data = bytearray()
    base = 8 + 4 + 16 * count
    for fmt, start, length, offset, entries in subtables:
        entries = list(entries or [])
        blob = bytes(entries) if fmt == 0 else b''.join(struct.pack('<H', e) for e in entries)
        head += struct.pack('<IIHHHBB', base + len(data), start, length, offset, len(entries), fmt, 0)
        data += blob
        data += b'\0' * (-len(data) % 4)
    return bytes(head + data)


def build(glyphs, subtables, font_size, ascent, default_advance=0, bpp=1, xy_bits=8, wh_bits=8, adv_bits=8,
          loca32=False, order=(b'head', b'cmap', b'loca', b'glyf'), extra=(), loca_count=None):
    """glyphs: list indexed by glyph id (id 0 is usually the empty glyph). extra: (tag, payload,
    index) sections put in at that position of the order."""
    records = [glyph_record(g, bpp, xy_bits, wh_bits, adv_bits) for g in glyphs]
    offsets, at = [], 8
    for r in records:
        offsets.append(at)
        at += len(r)
    count = len(glyphs) if loca_count is None else loca_count
    loca = struct.pack('<I', count) + b''.join(struct.pack('<I' if loca32 else '<H', o) for o in offsets)
    parts = {
        b'head': section(b'head', head_payload(font_size, ascent, default_advance, bpp, xy_bits, wh_bits,
                                               adv_bits, loca32)),
        b'cmap': section(b'cmap', cmap_payload(subtables)),
        b'loca': section(b'loca', loca),
        b'glyf': section(b'glyf', b''.join(records)),
    }
    out = [parts[t] for t in order]
    for tag, payload, index in extra:
        out.insert(index, section(tag, payload))
    return b''.join(out)


def cmap_for(codepoints):
    """Subtables for code points given glyph ids 1, 2, ... in sorted order: format 2 for each run
    of four or more consecutive code points, format 3 for the code points between runs."""
    cps = sorted(codepoints)
    subtables, pending = [], []

    def flush():
        if pending:
            start = pending[0][0]
            subtables.append((3, start, pending[-1][0] - start + 1, pending[0][1], [c - start for c, _ in pending]))
            pending.clear()

    i = 0
    while i < len(cps):
        j = i
        while j + 1 < len(cps) and cps[j + 1] == cps[j] + 1 and j - i < 65534:
            j += 1
        if j - i >= 3:
            flush()
            subtables.append((2, cps[i], j - i + 1, i + 1, None))
        else:
            for k in range(i, j + 1):
                if pending and cps[k] - pending[0][0] >= 65535:
                    flush()
                pending.append((cps[k], k + 1))
        i = j + 1
    flush()
    return subtables


# ---- PCF ----------------------------------------------------------------------------------------

PCF_ACCELERATORS, PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS, PCF_BDF_ACCELERATORS = 2, 4, 8, 32, 256


class Pcf:
    def __init__(self, data):
        if data[:4] != b'\x01fcp':
            raise ValueError('not a PCF file')
        (count,) = struct.unpack_from('<I', data, 4)
        self.data, self.toc = data, {}
        for i in range(count):
            t, fmt, size, off = struct.unpack_from('<IIII', data, 8 + 16 * i)
            self.toc[t] = off
        self.metrics = self._metrics()
        self._bitmaps()
        self.encoding = self._encoding()
        acc = self.toc.get(PCF_BDF_ACCELERATORS, self.toc.get(PCF_ACCELERATORS))
        fmt, e = self._format(acc)
        self.ascent, self.descent = struct.unpack_from(e + 'ii', data, acc + 4 + 8)

    def _format(self, off):
        (fmt,) = struct.unpack_from('<I', self.data, off)
        return fmt, '>' if fmt & 4 else '<'

    def _metrics(self):
        off = self.toc[PCF_METRICS]
        fmt, e = self._format(off)
        out = []
        if fmt & 0x100:
            (n,) = struct.unpack_from(e + 'H', self.data, off + 4)
            for i in range(n):
                out.append(tuple(b - 0x80 for b in self.data[off + 6 + 5 * i: off + 11 + 5 * i]))
        else:
            (n,) = struct.unpack_from(e + 'I', self.data, off + 4)
            for i in range(n):
                out.append(struct.unpack_from(e + 'hhhhh', self.data, off + 8 + 12 * i))
        return out  # left, right, width, ascent, descent

    def _bitmaps(self):
        off = self.toc[PCF_BITMAPS]
        fmt, e = self._format(off)
        (n,) = struct.unpack_from(e + 'I', self.data, off + 4)
        self.bitmap_offsets = struct.unpack_from(e + '%dI' % n, self.data, off + 8)
        self.bitmap_start = off + 8 + 4 * n + 16
        self.bitmap_format = fmt

    def bitmap(self, i):
        """Glyph i's rows of 0 and 1, top row first."""
        fmt = self.bitmap_format
        pad = 1 << (fmt & 3)
        unit = 1 << ((fmt >> 4) & 3)
        msb_bits, msb_bytes = bool(fmt & 8), bool(fmt & 4)
        left, right, width, ascent, descent = self.metrics[i]
        w, h = right - left, ascent + descent
        stride = (w + 8 * pad - 1) // (8 * pad) * pad
        at = self.bitmap_start + self.bitmap_offsets[i]
        raw = bytearray(self.data[at:at + stride * h])
        if msb_bits != msb_bytes and unit > 1:
            for j in range(0, len(raw), unit):
                raw[j:j + unit] = raw[j:j + unit][::-1]
        rows = []
        for r in range(h):
            row = raw[r * stride:(r + 1) * stride]
            if msb_bits:
                rows.append([(row[x // 8] >> (7 - x % 8)) & 1 for x in range(w)])
            else:
                rows.append([(row[x // 8] >> (x % 8)) & 1 for x in range(w)])
        return rows

    def _encoding(self):
        off = self.toc[PCF_BDF_ENCODINGS]
        fmt, e = self._format(off)
        c0, c1, r0, r1, _default = struct.unpack_from(e + 'hhhhh', self.data, off + 4)
        ncols = c1 - c0 + 1
        n = ncols * (r1 - r0 + 1)
        idx = struct.unpack_from(e + '%dH' % n, self.data, off + 14)
        enc = {}
        for k, v in enumerate(idx):
            if v != 0xFFFF:
                enc[((k // ncols + r0) << 8) | (k % ncols + c0)] = v
        return enc

    def glyph(self, cp):
        """The glyph of a code point with blank rows and columns trimmed, or None."""
        i = self.encoding.get(cp)
        if i is None:
            return None
        left, right, width, ascent, descent = self.metrics[i]
        rows = self.bitmap(i)
        ink_rows = [r for r, row in enumerate(rows) if any(row)]
        if not ink_rows:
            return Glyph(width, 0, 0, [])
        ink_cols = [c for c in range(right - left) if any(row[c] for row in rows)]
        top, bottom = ink_rows[0], ink_rows[-1]
        first, last = ink_cols[0], ink_cols[-1]
        kept = [row[first:last + 1] for row in rows[top:bottom + 1]]
        return Glyph(width, left + first, ascent - bottom - 1, kept)


def parse_ranges(text):
    cps = []
    for part in text.split(','):
        lo, _, hi = part.partition('-')
        cps.extend(range(int(lo, 0), int(hi or lo, 0) + 1))
    return cps


def from_pcf(path, codepoints, default_advance=0):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:2] == b'\x1f\x8b':
        data = gzip.decompress(data)
    pcf = Pcf(data)
    got = [(cp, pcf.glyph(cp)) for cp in codepoints]
    got = [(cp, g) for cp, g in got if g is not None]
    glyphs = [Glyph(0, 0, 0, [])] + [g for _, g in got]
    return build(glyphs, cmap_for([cp for cp, _ in got]), pcf.ascent + pcf.descent, pcf.ascent,
                 default_advance=default_advance, xy_bits=6, wh_bits=6, adv_bits=6, loca32=True)


# ---- synthetic fonts ----------------------------------------------------------------------------

def box(w, h, value=1):
    """A w x h box whose pixel (r, c) is value when (r + c) is even, else 0, so that each row and
    column shows where it lies."""
    return [[value if (r + c) % 2 == 0 else 0 for c in range(w)] for r in range(h)]


def solid(w, h, value=1):
    return [[value] * w for _ in range(h)]


def synthetic():
    """The fonts of the tests: name -> file bytes. Cells are 8 high with ascent 6 unless said."""
    fonts = {}
    empty = Glyph(0, 0, 0, [])

    # Every cmap format: 'A'..'D' by format 2, 'a'..'c' by format 0, '0','5','9' by format 3, a
    # skipped format 1 over 'x'..'z', a range of length 0 at '!', and 'M' held by two ranges, the
    # first of which (format 0, entries 1) yields nothing for it.
    glyphs = [empty] + [Glyph(6, 0, 0, solid(6, 6 - i % 3, 1)) for i in range(12)]
    fonts['cmaps'] = build(glyphs, [
        (2, ord('A'), 4, 1, None),
        (0, ord('a'), 3, 3, [2, 3, 4]),
        (3, ord('0'), 10, 8, [0, 5, 9]),
        (1, ord('x'), 3, 1, None),
        (2, ord('!'), 0, 1, None),
        (0, ord('L'), 4, 0, [11]),
        (2, ord('M'), 1, 12, None),
        (2, 0x10000 - 1, 3, 0xFFFF, None),  # ids wrap: U+FFFF -> 0xFFFF, U+10000 -> 0, U+10001 -> 1
    ], 8, 6, default_advance=6)

    # Advances: only 6 wide; 8 and 16 with no default; 7 and 16; a header default of 8 with 8 and
    # 16; a third distinct advance; records of advance 0 only.
    def adv_font(advances, default=0):
        gs = [empty] + [Glyph(a, 0, 0, solid(min(a, 8) or 1, 4)) for a in advances]
        return build(gs, [(2, 0x41, len(advances), 1, None)], 8, 6, default_advance=default)
    fonts['adv6'] = adv_font([6] * 5)
    fonts['adv8_16'] = adv_font([8, 16, 8, 16, 16, 8, 8])
    fonts['adv7_16'] = adv_font([7, 16, 7, 7])
    fonts['adv8_16_default8'] = adv_font([8, 16, 16, 8, 8], default=8)
    fonts['adv_third'] = adv_font([8, 16, 8, 12, 8, 8, 8])
    fonts['adv0'] = adv_font([0, 0, 0])

    # Glyph drawing: 4-bit box fields with negative x (15 is -1), 2 bits per pixel, u32 loca, a
    # "kern" section before glyf, and a glyph that reaches past its cell on the right.
    gs = [empty,
          Glyph(6, -1, 0, box(4, 5, 3)),      # 'A': first column in the previous cell
          Glyph(6, 1, -1, box(5, 7, 2)),      # 'B': one row below the baseline
          Glyph(6, 3, 2, solid(5, 3, 1)),     # 'C': two columns into the next cell
          Glyph(12, 0, 0, box(11, 6, 3)),     # 'D': full width
          Glyph(6, 0, 0, [])]                 # ' ': no pixels
    fonts['draw'] = build(gs, [(2, ord('A'), 4, 1, None), (2, ord(' '), 1, 5, None)], 8, 6, default_advance=6,
                          bpp=2, xy_bits=4, wh_bits=4, adv_bits=5, loca32=True,
                          extra=[(b'kern', b'\1\2\3\4\5\6\7\0', 3)])

    # Slots: 26 half-width letters 'a'..'z' and 6 full-width glyphs at U+4E00.., 8 x 8 cells.
    gs = [empty] + [Glyph(8, 0, -2, box(8, 8, 1)) for _ in range(26)] + \
        [Glyph(16, 0, -2, solid(16, 8, 1)) for _ in range(6)]
    fonts['slots'] = build(gs, [(2, ord('a'), 26, 1, None), (2, 0x4E00, 6, 27, None)], 8, 6, default_advance=8)

    # Sections in another order (glyf before loca) and a loca count of 0.
    gs = [empty] + [Glyph(6, 0, 0, solid(6, 6)) for _ in range(3)]
    fonts['glyf_first'] = build(gs, [(2, ord('A'), 3, 1, None)], 8, 6, order=(b'head', b'cmap', b'glyf', b'loca'))
    fonts['loca0'] = build(gs, [(2, ord('A'), 3, 1, None)], 8, 6, loca_count=0)

    # Depths: 1, 2, 3, 4 and 8 bits per pixel; a cell of 0 rows.
    for bpp in (1, 2, 3, 4, 8):
        gs = [empty, Glyph(6, 0, 0, box(6, 6, (1 << bpp) - 1))]
        fonts['bpp%d' % bpp] = build(gs, [(2, ord('A'), 1, 1, None)], 8, 6, default_advance=6, bpp=bpp)
    # Boxes of 65535 x 65535 whose pixels the file lacks, at 0 and at 1 bit per pixel.
    for bpp in (0, 1):
        gs = [empty, Glyph(6, 0, 0, [], w=65535, h=65535), Glyph(6, 0, 0, [])]
        fonts['huge_box%d' % bpp] = build(gs, [(2, ord('A'), 2, 1, None)], 8, 6, default_advance=6, bpp=bpp,
                                          wh_bits=16)
    fonts['size0'] = build([empty, Glyph(6, 0, 0, [])], [(2, ord('A'), 1, 1, None)], 0, 0, default_advance=6)
    return fonts


def main(argv):
    if len(argv) >= 4 and argv[1] == 'pcf':
        advance = 0
        if '--advance' in argv:
            advance = int(argv[argv.index('--advance') + 1])
        data = from_pcf(argv[2], parse_ranges(argv[4]), advance)
        with open(argv[3], 'wb') as f:
            f.write(data)
        return 0
    if len(argv) == 3 and argv[1] == 'synthetic':
        os.makedirs(argv[2], exist_ok=True)
        for name, data in synthetic().items():
            with open(os.path.join(argv[2], name + '.lvfontbin'), 'wb') as f:
                f.write(data)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
