#!/usr/bin/env python3
"""Glyphs of GNU Unifont converted by tools/mklvfont.py and cached by OnDiskFont, against
Pillow's rendering of the same PCF glyphs.

    lvfont_oracle.py LVFONT_DUMP FONT_DIR FONT_NAME PCF RANGES

lvfont_dump caches each code point of RANGES from FONT_DIR/FONT_NAME, prints its cell and
releases it again; the
expected cell is Pillow's glyph image pasted at its bearing and ascent into a cell as wide as the
glyph's advance and as high as the font. A second pass caches ASCII through 7 slots, so that
released slots are reused. Exit 77 when Pillow is missing."""
import gzip
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from mklvfont import parse_ranges  # noqa: E402  (the same range syntax; the glyphs come from Pillow)

try:
    from PIL import Image, PcfFontFile  # noqa: E402
except ImportError:
    print('Pillow is missing: skipped')
    sys.exit(77)


def pillow_glyphs(pcf_path, codepoints):
    with gzip.open(pcf_path) if pcf_path.endswith('.gz') else open(pcf_path, 'rb') as raw:
        data = raw.read()
    import io
    font = PcfFontFile.PcfFontFile(io.BytesIO(data), 'latin-1')
    metrics = font._load_metrics()
    bitmaps = font._load_bitmaps(metrics)
    # Pillow keeps only 256 codes of its encoding table: read the whole table through its reader.
    fp, _fmt, i16, _i32 = font._getformat(PcfFontFile.PCF_BDF_ENCODINGS)
    c0, c1, r0, r1 = (i16(fp.read(2)) for _ in range(4))
    i16(fp.read(2))
    cols = c1 - c0 + 1
    table = [i16(fp.read(2)) for _ in range(cols * (r1 - r0 + 1))]
    out = {}
    for cp in codepoints:
        row, col = cp >> 8, cp & 0xFF
        if not (r0 <= row <= r1 and c0 <= col <= c1):
            continue
        ix = table[(row - r0) * cols + col - c0]
        if ix != 0xFFFF:
            xsize, ysize, left, right, width, ascent, descent, _attr = metrics[ix]
            out[cp] = (width, left, ascent, bitmaps[ix])
    return out


def expected_cell(glyph, cell_width, height, font_ascent):
    width, left, ascent, image = glyph
    cell = Image.new('1', (cell_width * (2 if width > cell_width else 1), height), 0)
    cell.paste(image, (left, font_ascent - ascent))
    return [''.join('1' if cell.getpixel((x, y)) else '0' for x in range(cell.width)) for y in range(height)]


def dump(exe, font_dir, name, slots, codepoints):
    r = subprocess.run([exe, font_dir, name, str(slots)] + ['%x' % c for c in codepoints],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        sys.exit('lvfont_dump failed: %s%s' % (r.stdout, r.stderr))
    lines = r.stdout.splitlines()
    _, width, height, got_slots = lines[0].split()
    width, height = int(width), int(height)
    cells, i = {}, 1
    while i < len(lines):
        cp_text, *rest = lines[i].split()
        cp = int(cp_text[2:], 16)
        if rest == ['none']:
            cells[cp] = None
            i += 1
        else:
            cells[cp] = (int(rest[0]), rest[1], lines[i + 1:i + 1 + height])
            i += 1 + height
    return width, height, int(got_slots), cells


def main():
    exe, font_dir, name, pcf_path, ranges = sys.argv[1:6]
    codepoints = parse_ranges(ranges)
    glyphs = pillow_glyphs(pcf_path, codepoints)
    ascent = max(g[2] for g in glyphs.values())
    descent = max(g[3].size[1] - g[2] for g in glyphs.values())
    failures = []
    ascii_cps = [c for c in codepoints if 0x20 <= c < 0x7F]
    # Pairs are made only from slots never used: the wide glyphs go first, while all are empty.
    wide_first = sorted(codepoints, key=lambda c: not (c in glyphs and glyphs[c][0] > 8))
    for slots, cps in ((2000, wide_first), (7, ascii_cps * 2)):
        width, height, got_slots, cells = dump(exe, font_dir, name, slots, cps)
        if (width, height) != (8, ascent + descent):
            failures.append('cell %dx%d, want 8x%d' % (width, height, ascent + descent))
            break
        wide = sum(1 for c in cps if c in glyphs and glyphs[c][0] > width)
        for cp in cps:
            got = cells.get(cp)
            if cp not in glyphs:
                if got is not None:
                    failures.append('U+%04X is not in the PCF font but was cached' % cp)
                continue
            if got is None:
                failures.append('U+%04X was not cached (%d slots)' % (cp, got_slots))
                continue
            want = expected_cell(glyphs[cp], width, height, ascent)
            full = glyphs[cp][0] > width
            if got[1] != ('full' if full else 'half') or got[2] != want:
                failures.append('U+%04X in slot %d differs:\n  got  %s\n  want %s' % (
                    cp, got[0], '\n       '.join(got[2]), '\n       '.join(want)))
        print('%d slots: %d code points, %d full width, %d failures' % (got_slots, len(cps), wide, len(failures)))
    for f in failures[:10]:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
