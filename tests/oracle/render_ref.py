"""An independent renderer of display scenes over Pillow: what a panel must show for a group tree.

A scene is a dict:
  display: {width, height, rotation, format}, the size as programs see it; format is one of
           "rgb565" (16-bit colour, shown by the panel as 5/6/5 bits widened by repeating their top
           bits), "mono" (1 bit of luma, white or black), "gray2" and "gray4" (luma in 2 or 4 bits), "rgbd" (the top bit of each channel),
           "tri:0xRRGGBB" (a panel with one highlight colour: that colour where a pixel matches its
           hue, else mono)
  root:    a group {x, y, scale, hidden, members: [...]}; a member is a group or a tile grid
           {"tilegrid": {bitmap: {width, height, values (row by row)}, palette: {colors, transparent},
            tile_width, tile_height, width, height, tiles, x, y, flip_x, flip_y, transpose_xy}}
The colour rules are the display's: luma = (r*19 + g*182 + b*54) // 255, RGB565 keeps the top 5/6/5
bits. render(scene) gives the panel's native picture as a Pillow RGB image (rotation applied).
"""
from PIL import Image


def luma(c):
    r, g, b = (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF
    return (r * 19 + g * 182 + b * 54) // 255


def hue(c):
    r, g, b = (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF
    mx, mn = max(r, g, b), min(r, g, b)
    span = mx - mn
    if span == 0:
        return 0
    if r == mx:
        h = (g - b) * 40 / span
    elif g == mx:
        h = ((b - r) + 2 * span) * 40 / span
    else:
        h = ((r - g) + 4 * span) * 40 / span
    h = int(h)  # toward zero
    return h + 240 if h < 0 else h


def chroma(c):
    channels = ((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)
    return max(channels) - min(channels)


def matches(highlight, c):
    """A coloured pixel near the highlight's hue, the circle's wrap allowing a little more."""
    d = hue(highlight) - hue(c)
    return chroma(c) > 16 and (-10 <= d <= 10 or d < -219 or d > 219)


def shown(color, fmt):
    """The RGB888 a panel shows for an RGB888 colour drawn in the display format."""
    if fmt == "rgb565":
        r5, g6, b5 = (color >> 19) & 0x1F, (color >> 10) & 0x3F, (color >> 3) & 0x1F
        return (r5 << 3 | r5 >> 2, g6 << 2 | g6 >> 4, b5 << 3 | b5 >> 2)
    if fmt == "mono":
        v = 255 if luma(color) >> 7 else 0
        return (v, v, v)
    if fmt.startswith("tri:"):
        highlight = int(fmt[4:], 0)
        if matches(highlight, color):
            return ((highlight >> 16) & 0xFF, (highlight >> 8) & 0xFF, highlight & 0xFF)
        return shown(color, "mono")
    if fmt == "rgbd":
        return tuple(255 if (color >> shift) & 0x80 else 0 for shift in (16, 8, 0))
    if fmt == "gray2":
        v = (luma(color) >> 6) * 85
        return (v, v, v)
    if fmt == "gray4":
        v = (luma(color) >> 4) * 17
        return (v, v, v)
    raise ValueError(fmt)


def tilegrid_image(tg, fmt):
    """The tile grid at scale 1 as RGBA, transparent where the palette is."""
    bm, pal = tg["bitmap"], tg["palette"]
    src = Image.new("RGBA", (bm["width"], bm["height"]))
    colors = [shown(c, fmt) + ((0 if i in pal.get("transparent", ()) else 255),) for i, c in enumerate(pal["colors"])]
    src.putdata([colors[v] for v in bm["values"]])
    tw, th = tg.get("tile_width", bm["width"]), tg.get("tile_height", bm["height"])
    cols = bm["width"] // tw
    w, h = tg.get("width", 1), tg.get("height", 1)
    tiles = tg.get("tiles", [0] * (w * h))
    out = Image.new("RGBA", (w * tw, h * th), (0, 0, 0, 0))
    for i, t in enumerate(tiles):
        tile = src.crop(((t % cols) * tw, (t // cols) * th, (t % cols + 1) * tw, (t // cols + 1) * th))
        out.paste(tile, ((i % w) * tw, (i // w) * th))
    if tg.get("flip_x"):
        out = out.transpose(Image.FLIP_LEFT_RIGHT)
    if tg.get("flip_y"):
        out = out.transpose(Image.FLIP_TOP_BOTTOM)
    if tg.get("transpose_xy"):
        out = out.transpose(Image.TRANSPOSE)
    return out


def draw_group(canvas, group, ox, oy, scale, fmt):
    if group.get("hidden"):
        return
    s = scale * group.get("scale", 1)
    gx, gy = ox + group.get("x", 0) * scale, oy + group.get("y", 0) * scale
    for m in group["members"]:
        if "tilegrid" in m:
            tg = m["tilegrid"]
            img = tilegrid_image(tg, fmt)
            if s != 1:
                img = img.resize((img.width * s, img.height * s), Image.NEAREST)
            layer = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
            layer.paste(img, (gx + tg.get("x", 0) * s, gy + tg.get("y", 0) * s))
            canvas.alpha_composite(layer)
        else:
            draw_group(canvas, m, gx, gy, s, fmt)


ROTATE = {0: None, 90: Image.ROTATE_270, 180: Image.ROTATE_180, 270: Image.ROTATE_90}


def render(scene):
    d = scene["display"]
    canvas = Image.new("RGBA", (d["width"], d["height"]), (0, 0, 0, 255))
    draw_group(canvas, scene["root"], 0, 0, 1, d["format"])
    img = canvas.convert("RGB")
    turn = ROTATE[d.get("rotation", 0)]
    return img.transpose(turn) if turn is not None else img


def render_bytes(scene):
    return render(scene).tobytes()
