"""Display scenes for the panel tests: each scene both as input to render_ref.render and as the
lines of a program that builds the same group tree on the board (its root in the variable root).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_ref  # noqa: E402


def _tilegrid_lines(tg, name, out):
    bm, pal = tg["bitmap"], tg["palette"]
    out.append("%s_b = displayio.Bitmap(%d, %d, %d)" % (name, bm["width"], bm["height"], len(pal["colors"])))
    out.append("for i, v in enumerate(%r):\n    %s_b[i] = v" % (bytes(bm["values"]), name))
    out.append("%s_p = displayio.Palette(%d)" % (name, len(pal["colors"])))
    for i, c in enumerate(pal["colors"]):
        out.append("%s_p[%d] = 0x%06X" % (name, i, c))
    for i in pal.get("transparent", ()):
        out.append("%s_p.make_transparent(%d)" % (name, i))
    args = ["pixel_shader=%s_p" % name]
    for key in ("tile_width", "tile_height", "width", "height", "x", "y"):
        if key in tg:
            args.append("%s=%d" % (key, tg[key]))
    out.append("%s = displayio.TileGrid(%s_b, %s)" % (name, name, ", ".join(args)))
    for i, t in enumerate(tg.get("tiles", ())):
        out.append("%s[%d] = %d" % (name, i, t))
    for key in ("flip_x", "flip_y", "transpose_xy"):
        if tg.get(key):
            out.append("%s.%s = True" % (name, key))


def _group_lines(group, name, out):
    out.append("%s = displayio.Group(x=%d, y=%d, scale=%d)" % (name, group.get("x", 0), group.get("y", 0),
                                                               group.get("scale", 1)))
    for i, m in enumerate(group["members"]):
        child = "%s_%d" % (name, i)
        if "tilegrid" in m:
            _tilegrid_lines(m["tilegrid"], child, out)
        else:
            _group_lines(m, child, out)
        out.append("%s.append(%s)" % (name, child))
    if group.get("hidden"):
        out.append("%s.hidden = True" % name)


def program(scene):
    """Lines that build the scene's group tree as root."""
    out = ["import displayio"]
    _group_lines(scene["root"], "root", out)
    return "\n".join(out) + "\n"


def checker(width, height):
    """A bitmap of four values in a checker-and-stripe pattern, different in every corner."""
    return {"width": width, "height": height,
            "values": [((x // 2 + y) % 3) if y < height // 2 else (3 if x < width // 3 else (x + y) % 2)
                       for y in range(height) for x in range(width)]}


PALETTE = {"colors": [0xFF0000, 0x00FF80, 0x2040FF, 0xFFFFFF]}
MONO = {"colors": [0x000000, 0xFFFFFF, 0x808080, 0x202020]}


def basic(display, palette=PALETTE):
    """Two tile grids, one of them transparent in part, in a scaled, moved group."""
    overlay = dict(palette, transparent=[0])
    return {"display": display, "root": {"members": [
        {"tilegrid": {"bitmap": checker(12, 10), "palette": palette, "x": 1, "y": 2}},
        {"x": 3, "y": 1, "scale": 2, "members": [
            {"tilegrid": {"bitmap": checker(8, 6), "palette": overlay, "tile_width": 4, "tile_height": 3,
                          "width": 3, "height": 2, "tiles": [0, 1, 2, 3, 1, 0], "x": 2, "y": 3,
                          "flip_x": True}},
        ]},
    ]}}


def digest(scene):
    import hashlib
    return hashlib.sha256(render_ref.render_bytes(scene)).hexdigest()
