"""Animated GIFs assembled from frames that Pillow encodes one by one: each frame is a one-frame
P-mode GIF of Pillow's, whose image descriptor, table and LZW data are placed at any offset with a
control extension of our choosing. Pillow reading each frame back gives the indices and table the
tests judge with."""
import io
import struct

from PIL import Image


def blocks(data, at):
    """The end of the data sub-blocks starting at data[at]."""
    while data[at]:
        at += data[at] + 1
    return at + 1


def pillow_frame(width, height, indices, palette, interlace=False):
    """(descriptor flags, table bytes, LZW code size and data blocks) of Pillow's encoding."""
    im = Image.new("P", (width, height))
    im.putpalette(palette)
    im.putdata(indices)
    out = io.BytesIO()
    im.save(out, "GIF", interlace=interlace, optimize=False)
    data = out.getvalue()
    flags = data[10]
    table_bytes = 3 << ((flags & 7) + 1) if flags & 0x80 else 0
    at = 13 + table_bytes
    while data[at] == 0x21:
        at = blocks(data, at + 2)
    assert data[at] == 0x2C
    image_flags = data[at + 9]
    assert bool(image_flags & 0x40) == bool(interlace)
    table = data[13:13 + table_bytes]
    lzw_start = at + 10
    lzw = data[lzw_start:blocks(data, lzw_start + 1)]
    back = Image.open(io.BytesIO(data))
    assert list(back.getdata()) == list(indices)
    return {"width": width, "height": height, "interlace": interlace, "table": table, "lzw": lzw,
            "indices": list(indices), "palette": [tuple(table[i:i + 3]) for i in range(0, len(table), 3)]}


def assemble(canvas, global_table, frames):
    """The file: frames are dicts of pillow_frame plus x, y, local (its own table), delay (None:
    no control extension) and transparent (index or None)."""
    w, h = canvas
    out = bytearray(b"GIF89a" + struct.pack("<HH", w, h))
    if global_table is not None:
        size = (len(global_table) // 3).bit_length() - 2
        out += bytes([0x80 | 0x70 | size, 0, 0]) + global_table
    else:
        out += b"\x00\x00\x00"
    for f in frames:
        if f.get("delay") is not None or f.get("transparent") is not None:
            t = f.get("transparent")
            out += b"\x21\xf9\x04" + bytes([4 | (t is not None)]) + struct.pack("<H", f.get("delay") or 0)
            out += bytes([t or 0, 0])
        flags = 0x40 if f["interlace"] else 0
        table = b""
        if f.get("local"):
            table = f["table"]
            flags |= 0x80 | ((len(table) // 3).bit_length() - 2)
        out += b"\x2c" + struct.pack("<HHHH", f["x"], f["y"], f["width"], f["height"]) + bytes([flags]) + table
        out += f["lzw"]
    return bytes(out + b"\x3b")


def composite(canvas, global_palette, frames, use_palette):
    """What the Bitmap holds after each frame, row-major values, and in palette form the table."""
    w, h = canvas
    values = [0] * (w * h)
    states = []
    loaded, loaded_t = [(0, 0, 0)] * 256, None
    for f in frames:
        table = f["palette"] if f.get("local") else global_palette
        table = list(table or [])[:256] + [(0, 0, 0)] * (256 - len(table or []))
        t = f.get("transparent")
        if f["width"] <= 320:
            loaded, loaded_t = table, t
            for y in range(f["height"]):
                row = f["y"] + y
                for x in range(f["width"]):
                    col = f["x"] + x
                    if row >= h or col >= w:
                        continue
                    c = f["indices"][y * f["width"] + x]
                    if use_palette:
                        values[row * w + col] = c
                    elif t is None or c != t:
                        r, g, b = table[c]
                        v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
                        values[row * w + col] = (v >> 8) | (v & 0xff) << 8
        states.append((list(values), loaded, loaded_t))
    return states
