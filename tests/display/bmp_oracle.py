#!/usr/bin/env python3
"""BMP files written by Pillow (1- and 8-bit indexed, 24- and 32-bit) and by struct (4-bit indexed,
16-bit 5-5-5 and 5-6-5 with 40- and 124-byte headers, 32-bit with bit fields) are read by
OnDiskBitmap from a FAT volume in memory (bmp_dump); every pixel is held against Pillow's reading
of the file, and the 16-bit ones, whose shifts are fixed, against the worked values.

    bmp_oracle.py BMP_DUMP OUT_DIR

Exit 77 when Pillow is missing."""
import os
import random
import struct
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    print('Pillow is not installed: tools/deps.sh installs python3-pil')
    sys.exit(77)


def bmp(width, height, bits, rows, header_size=40, compression=0, table=(), masks=()):
    """A BMP file by struct: rows top first, stored bottom-up, each padded to 4 bytes."""
    after = b''.join(struct.pack('<I', m) for m in masks) if header_size == 40 else b''
    colours = b''.join(struct.pack('<I', c) for c in table)
    offset = 14 + header_size + len(after) + len(colours)
    dib = struct.pack('<IiiHHIIiiII', header_size, width, height, 1, bits, compression, 0, 2835, 2835,
                      len(table), 0)
    if header_size > 40:
        dib += b''.join(struct.pack('<I', m) for m in masks) + bytes(header_size - 40 - 4 * len(masks))
    data = b''
    stride = (width * bits + 31) // 32 * 4
    for row in reversed(rows):
        if bits < 8:
            raw = bytearray(stride)
            for x, v in enumerate(row):
                raw[x * bits // 8] |= v << (8 - bits - x * bits % 8)
        else:
            raw = bytearray(b''.join(v.to_bytes(4, 'little')[:bits // 8] for v in row))
            raw += bytes(stride - len(raw))
        data += bytes(raw)
    head = b'BM' + struct.pack('<IHHI', offset + len(data), 0, 0, offset)
    return head + dib + after + colours + data


def pillow_files(rng, out):
    files = []
    one = Image.new('1', (13, 5))
    one.putdata([rng.choice((0, 255)) for _ in range(13 * 5)])
    files.append(('pillow_1bit', one))
    gray = Image.new('L', (9, 4))
    gray.putdata([rng.randrange(256) for _ in range(36)])
    files.append(('pillow_8bit_gray', gray))
    indexed = Image.new('P', (11, 6))
    indexed.putpalette([rng.randrange(256) for _ in range(768)])
    indexed.putdata([rng.randrange(256) for _ in range(66)])
    files.append(('pillow_8bit', indexed))
    rgb = Image.new('RGB', (7, 5))
    rgb.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(35)])
    files.append(('pillow_24bit', rgb))
    rgba = Image.new('RGBA', (6, 3))
    rgba.putdata([tuple(rng.randrange(256) for _ in range(4)) for _ in range(18)])
    files.append(('pillow_32bit', rgba))
    paths = []
    for name, im in files:
        path = os.path.join(out, name + '.bmp')
        im.save(path, 'BMP')
        paths.append(path)
    return paths


def struct_files(rng, out):
    made = {}
    rows = [[rng.randrange(16) for _ in range(7)] for _ in range(3)]
    made['struct_4bit'] = bmp(7, 3, 4, rows, table=[rng.randrange(1 << 24) for _ in range(16)])
    rows16 = [[rng.randrange(65536) for _ in range(5)] for _ in range(3)]
    rows16[0][:3] = [0x7FFF, 0x8000, 0x7C00]
    made['struct_16bit_555'] = bmp(5, 3, 16, rows16)
    rows565 = [row[:] for row in rows16]
    rows565[0][:3] = [0xFFFF, 0x07E0, 0x001F]
    made['struct_16bit_565_124'] = bmp(5, 3, 16, rows565, header_size=124, compression=3,
                                       masks=(0xF800, 0x07E0, 0x001F))
    made['struct_16bit_565_40'] = bmp(5, 3, 16, rows565, compression=3, masks=(0xF800, 0x07E0, 0x001F))
    rows32 = [[rng.randrange(1 << 32) for _ in range(4)] for _ in range(2)]
    rows32[0][0] = 0xFF302010
    made['struct_32bit_fields'] = bmp(4, 2, 32, rows32, compression=3, masks=(0xFF0000, 0xFF00, 0xFF))
    made['struct_32bit'] = bmp(4, 2, 32, rows32)
    paths = []
    for name, data in made.items():
        path = os.path.join(out, name + '.bmp')
        with open(path, 'wb') as f:
            f.write(data)
        paths.append(path)
    return paths


def fixed_16bit(v, five_six_five):
    """The decoding with fixed shifts: the masks pick bits, the shifts are those of the layout."""
    if five_six_five:
        r, g, b = (v & 0xF800) >> 11, (v & 0x07E0) >> 5, v & 0x1F
    else:
        r, g, b = (v & 0x7C00) >> 10, (v & 0x03E0) >> 4, v & 0x1F
    return (r & 0xFF) << 19 | (g & 0xFF) << 10 | (b & 0xFF) << 3


def check(path, line):
    """Faults of one file's decoding, as text."""
    name = os.path.basename(path)
    words = line.split()
    if words[0] != 'ok':
        return ['%s: refused: %s' % (name, line)]
    width, height, kind = int(words[1]), int(words[2]), words[3]
    slash = words.index('/')
    palette = [int(w) for w in words[4:slash]]
    values = [int(w) for w in words[slash + 1:]]
    faults = []
    with open(path, 'rb') as f:
        data = f.read()
    bits = struct.unpack_from('<H', data, 28)[0]
    im = Image.open(path)
    if (width, height) != im.size:
        return ['%s: size %dx%d, Pillow %dx%d' % (name, width, height, im.width, im.height)]
    rgb = im.convert('RGB')
    worked = {'struct_16bit_555': [0xF8F8F8, 0, 0xF80000], 'struct_16bit_565_124': [0xF8FCF8, 0x00FC00, 0x0000F8],
              'struct_16bit_565_40': [0xF8FCF8, 0x00FC00, 0x0000F8]}.get(name[:-4], [])
    for i, w in enumerate(worked):
        if values[i] != w:
            faults.append('%s: pixel %d is %06x, not the worked %06x' % (name, i, values[i], w))
    offset = struct.unpack_from('<I', data, 10)[0]
    stride = (width * bits + 31) // 32 * 4
    for y in range(height):
        for x in range(width):
            v = values[y * width + x]
            want_rgb = rgb.getpixel((x, y))
            if kind == 'palette':
                if im.mode == 'P' and v != im.getpixel((x, y)):
                    faults.append('%s (%d, %d): index %d, Pillow %d' % (name, x, y, v, im.getpixel((x, y))))
                got = palette[v] & 0xFFFFFF
            elif bits == 16:
                raw = struct.unpack_from('<H', data, offset + (height - 1 - y) * stride + 2 * x)[0]
                got, want = v, fixed_16bit(raw, 'fields' in name or '565' in name)
                if got != want:
                    faults.append('%s (%d, %d): %06x, not %06x' % (name, x, y, got, want))
                continue
            else:
                got = v & 0xFFFFFF
                if bits == 32:
                    top = data[offset + (height - 1 - y) * stride + 4 * x + 3]
                    fields = struct.unpack_from('<I', data, 30)[0] == 3
                    if v >> 24 != (0 if fields else top):
                        faults.append('%s (%d, %d): top byte %02x' % (name, x, y, v >> 24))
            if got != (want_rgb[0] << 16 | want_rgb[1] << 8 | want_rgb[2]):
                faults.append('%s (%d, %d): %06x, Pillow %r' % (name, x, y, got, want_rgb))
    return faults[:5]


def main():
    dump, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(7)
    paths = pillow_files(rng, out) + struct_files(rng, out)
    result = subprocess.run([dump] + paths, capture_output=True, text=True, timeout=60)
    lines = result.stdout.splitlines()
    if result.returncode != 0 or len(lines) != len(paths):
        print(result.stdout[-2000:], result.stderr[-2000:])
        sys.exit(1)
    faults = []
    for path, line in zip(paths, lines):
        faults += check(path, line)
    if faults:
        print('\n'.join(faults))
        sys.exit(1)
    print('%d BMP files read as Pillow reads them' % len(paths))


if __name__ == '__main__':
    main()
