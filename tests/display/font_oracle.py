#!/usr/bin/env python3
"""The built-in font and a terminal screen judged by Pillow's PCF reader.

    font_oracle.py PYRUN OUT

Pillow reads the same 6 x 12 PCF font that the build turns into the glyph strip. Each glyph of
terminalio.FONT.bitmap (read under pyrun) must equal Pillow's glyph placed in its 6 x 12 cell by the
font's ascent and the glyph's bearing; and a Terminal's screen rendered on a memory display must
equal an image pasted together from Pillow's glyphs. Mismatches are saved as PNG files in OUT."""
import os
import subprocess
import sys

try:
    from PIL import Image, PcfFontFile
except ImportError:
    print("skipped: Pillow (python3-pil) is missing; tools/deps.sh installs it")
    sys.exit(77)
import gzip

FONT = "/usr/share/fonts/X11/misc/6x12-ISO8859-1.pcf.gz"
CELL_W, CELL_H, ASCENT = 6, 12, 10
COLS, ROWS = 10, 2
TEXT = b"Hi!\r\n~{x}|"
# Where TEXT lands: the first line scrolls up when the second begins.
LINES = ["Hi!", "~{x}|"]

PROGRAM = r"""
import displayio, terminalio, _memdisplay
F = terminalio.FONT
print(bytes(F.bitmap).hex())
pal = displayio.Palette(2)
pal[0] = 0x000000
pal[1] = 0xFFFFFF
g = displayio.TileGrid(F.bitmap, pixel_shader=pal, width=%d, height=%d, tile_width=6, tile_height=12)
t = terminalio.Terminal(g, F)
t.write(%r)
root = displayio.Group()
root.append(g)
d = _memdisplay.MemoryDisplay(%d, %d, color_depth=8, grayscale=True)
d.root_group = root
d.refresh()
print(d.frame.hex())
""" % (COLS, ROWS, TEXT, COLS * CELL_W, ROWS * CELL_H)


def pillow_cell(font, code):
    """The glyph of code in a 6 x 12 cell, as rows of 0 and 1."""
    cell = [[0] * CELL_W for _ in range(CELL_H)]
    (_advance, _), (left, top, _right, _bottom), _src, im = font.glyph[code]
    for y in range(im.size[1]):
        for x in range(im.size[0]):
            if im.getpixel((x, y)):
                cell[ASCENT + top + y][left + x] = 1
    return cell


def main():
    pyrun, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with gzip.open(FONT, "rb") as f:
        font = PcfFontFile.PcfFontFile(f)
    prog = os.path.join(out, "font_program.py")
    with open(prog, "w") as f:
        f.write(PROGRAM)
    result = subprocess.run([pyrun, prog], capture_output=True, timeout=60)
    if result.returncode != 0:
        sys.exit("pyrun failed:\n" + result.stdout.decode() + result.stderr.decode())
    strip_hex, frame_hex = result.stdout.decode().split()
    strip = bytes.fromhex(strip_hex)
    frame = bytes.fromhex(frame_hex)

    def strip_pixel(x, y):
        return (strip[y * 72 + x // 8] >> (7 - x % 8)) & 1

    bad = []
    for code in range(32, 127):
        want = pillow_cell(font, code)
        got = [[strip_pixel((code - 32) * CELL_W + x, y) for x in range(CELL_W)] for y in range(CELL_H)]
        if got != want:
            bad.append(code)
            img = Image.new("L", (CELL_W * 2 + 1, CELL_H))
            for y in range(CELL_H):
                for x in range(CELL_W):
                    img.putpixel((x, y), 255 * want[y][x])
                    img.putpixel((CELL_W + 1 + x, y), 255 * got[y][x])
            img.save(os.path.join(out, "glyph_%d.png" % code))
    if bad:
        sys.exit("glyphs differ from Pillow's (left Pillow, right ours): %s" % bad)

    width, height = COLS * CELL_W, ROWS * CELL_H
    want = Image.new("L", (width, height))
    for row, line in enumerate(LINES):
        for col, ch in enumerate(line):
            cell = pillow_cell(font, ord(ch))
            for y in range(CELL_H):
                for x in range(CELL_W):
                    want.putpixel((col * CELL_W + x, row * CELL_H + y), 255 * cell[y][x])
    got = Image.frombytes("L", (width, height), frame)
    if list(got.getdata()) != list(want.getdata()):
        want.save(os.path.join(out, "screen_pillow.png"))
        got.save(os.path.join(out, "screen_ours.png"))
        sys.exit("the terminal's screen differs from Pillow's glyphs (screen_*.png in %s)" % out)
    print("95 glyphs and a %d x %d screen match Pillow" % (width, height))


if __name__ == "__main__":
    main()
