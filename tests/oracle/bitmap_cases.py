"""The hand-made cases of bitmap_oracle.py: the worked values the behaviour promises, each checked
on the model's result as well as against pyrun, and one table per function of bad arguments ->
exception type and exact text, in the order the checks run, with every bitmap left as it was."""
import math
import struct

import bitmap_ref as ref
from bitmap_ref import Bitmap, F, RefError
from bitmap_oracle import Case

ALL = None  # stands for "every pixel" in the expectations below


def B(w, h, bpv, pix=None, ro=False, dirty=(0, 0, 0, 0)):
    """A bitmap with recognisable contents (or the given values, row by row)."""
    if pix is None:
        top = (1 << bpv) - 1
        pix = [(x * 7 + y * 3 + 1) & top for y in range(h) for x in range(w)]
    elif isinstance(pix, int):
        pix = [pix] * (w * h)
    return Bitmap(w, h, bpv, pix, dirty, ro)


def sw(c):
    return ref.swap16(c)


def rgb(r, g, b):
    return (r << 11) | (g << 5) | b


def want(k=0, pixels=None, dirty="same", status="ok", where=None):
    """An expectation: bitmap k's pixels (a dict (x, y) -> value, or a callable of the model
    bitmap answering a complaint), its dirty area, and the outcome."""
    def check(st, bms):
        if st != status:
            return "outcome %r, not %r" % (st, status)
        b = bms[k]
        if callable(pixels):
            return pixels(b)
        for (x, y), v in (pixels or {}).items():
            if b.get(x, y) != v:
                return "(%d, %d) is %d, not %d" % (x, y, b.get(x, y), v)
        if dirty != "same" and b.dirty != dirty:
            return "dirty %r, not %r" % (b.dirty, dirty)
        return None
    return check


def set_of(value, points):
    pts = set(points)

    def check(b):
        got = {(x, y) for y in range(b.h) for x in range(b.w) if b.get(x, y) == value}
        return None if got == pts else "pixels of %d are %s, not %s" % (value, sorted(got), sorted(pts))
    return check


def rows_of(text_rows, on):
    def check(b):
        got = ["".join("#" if b.get(x, y) == on else "." for x in range(b.w)) for y in range(b.h)]
        return None if got == text_rows else "rows %s, not %s" % (got, text_rows)
    return check


# ---- worked values -------------------------------------------------------------------------------

def worked():
    cases = []

    def add(bitmaps, call, model, expect, setup=()):
        cases.append(Case(bitmaps, call, model, setup=setup, expect=expect, note="worked value"))

    # Region fills.
    add([B(10, 8, 8)], "bitmaptools.fill_region(b0, 0, 0, None, None, 9)",
        lambda bs: ref.fill_region(bs[0], 0, 0, None, None, 9),
        want(pixels=lambda b: None if (b.pix == 9).all() and b.dirty == (0, 0, 10, 8) else "not all filled"))
    add([B(10, 8, 8, dirty=(1, 1, 2, 2))], "bitmaptools.fill_region(b0, 3, 0, 3, None, 9)",
        lambda bs: ref.fill_region(bs[0], 3, 0, 3, None, 9), want(dirty=(1, 1, 2, 2)))
    add([B(10, 8, 8, 0, ro=True)], "bitmaptools.fill_region(b0, 3, 0, 3, None, 9)",
        lambda bs: ref.fill_region(bs[0], 3, 0, 3, None, 9), want(status="RuntimeError: Read-only"))
    add([B(10, 8, 16, 0)], "bitmaptools.fill_region(b0, 0, 0, 1, 1, 65535)",
        lambda bs: ref.fill_region(bs[0], 0, 0, 1, 1, 65535), want(pixels={(0, 0): 65535}))
    add([B(9, 7, 4, 3)], "bitmaptools.boundary_fill(b0, 4, 5, 1)", lambda bs: ref.boundary_fill(bs[0], 4, 5, 1),
        want(pixels=lambda b: None if (b.pix == 1).all() and b.dirty == (0, 0, 9, 7) else "not all filled"))
    diag = [1 if x == y else 0 for y in range(6) for x in range(6)]
    add([B(6, 6, 2, diag)], "bitmaptools.boundary_fill(b0, 5, 0, 2)", lambda bs: ref.boundary_fill(bs[0], 5, 0, 2),
        want(pixels=set_of(2, [(x, y) for y in range(6) for x in range(6) if x > y]), dirty=(1, 0, 6, 5)))
    add([B(6, 6, 2, 2)], "bitmaptools.boundary_fill(b0, 2, 2, 2)", lambda bs: ref.boundary_fill(bs[0], 2, 2, 2),
        want(dirty=None))
    add([B(6, 6, 2, 0)], "bitmaptools.boundary_fill(b0, 2, 3, 1, 3)", lambda bs: ref.boundary_fill(bs[0], 2, 3, 1, 3),
        want(pixels=set_of(0, [(x, y) for y in range(6) for x in range(6)]), dirty=(2, 3, 3, 4)))
    add([B(6, 6, 2, 0)], "bitmaptools.boundary_fill(b0, 2, 3, 1, 2147483647)",
        lambda bs: ref.boundary_fill(bs[0], 2, 3, 1), want(dirty=(0, 0, 6, 6)))
    add([B(4, 4, 8, [0, 1, 2, 3] * 4)], "bitmaptools.replace_color(b0, 2, 2)",
        lambda bs: ref.replace_color(bs[0], 2, 2), want(pixels={(2, 1): 2}, dirty=None))
    add([B(4, 4, 8, [0, 1, 2, 3] * 4, ro=True)], "bitmaptools.replace_color(b0, 7, 1)",
        lambda bs: ref.replace_color(bs[0], 7, 1), want())

    # Lines, polygons and circles: the pixels as the table gives them.
    for ends, pts in [((0, 0, 4, 1), [(0, 0), (1, 0), (2, 0), (3, 1), (4, 1)]),
                      ((4, 1, 0, 0), [(0, 0), (1, 0), (2, 0), (3, 1), (4, 1)]),
                      ((0, 0, 6, 1), [(0, 0), (1, 0), (2, 0), (3, 0), (4, 1), (5, 1), (6, 1)]),
                      ((0, 0, 1, 4), [(0, 0), (0, 1), (0, 2), (1, 3), (1, 4)]),
                      ((2, 3, 9, 7), [(2, 3), (3, 4), (4, 4), (5, 5), (6, 5), (7, 6), (8, 6), (9, 7)]),
                      ((0, 0, 5, 5), [(i, i) for i in range(6)]),
                      ((3, 3, 3, 3), [(3, 3)])]:
        add([B(12, 10, 2, 0)], "bitmaptools.draw_line(b0, %d, %d, %d, %d, 3)" % ends,
            lambda bs, e=ends: ref.draw_line(bs[0], *e, 3), want(pixels=set_of(3, pts)))
    add([B(12, 10, 2, 0)], "bitmaptools.draw_line(b0, 3, 3, 3, 3, 3)", lambda bs: ref.draw_line(bs[0], 3, 3, 3, 3, 3),
        want(dirty=(3, 3, 4, 4)))
    for x in (-1, 12):
        add([B(12, 10, 2, 0, dirty=(1, 1, 2, 2))], "bitmaptools.draw_line(b0, %d, 0, %d, 9, 1)" % (x, x),
            lambda bs, x=x: ref.draw_line(bs[0], x, 0, x, 9, 1), want(pixels=set_of(1, []), dirty=(1, 1, 2, 2)))
    add([B(12, 10, 2, 0)], "bitmaptools.draw_line(b0, -100, 4, 112, 4, 1)",
        lambda bs: ref.draw_line(bs[0], -100, 4, 112, 4, 1),
        want(pixels=set_of(1, [(x, 4) for x in range(12)]), dirty=(0, 4, 12, 5)))
    add([B(12, 10, 2, 0)], "bitmaptools.draw_line(b0, 65539, 2, 65541, 2, 1)",
        lambda bs: ref.draw_line(bs[0], 65539, 2, 65541, 2, 1), want(pixels=set_of(1, [(3, 2), (4, 2), (5, 2)])))
    circles = {0: 1, 1: 4, 2: 12, 3: 16}
    for r, count in circles.items():
        add([B(12, 12, 2, 0)], "bitmaptools.draw_circle(b0, 6, 6, %d, 1)" % r,
            lambda bs, r=r: ref.draw_circle(bs[0], 6, 6, r, 1),
            want(pixels=lambda b, c=count, r=r: None if (b.pix == 1).sum() == c and b.dirty == (6 - r, 6 - r, 7 + r, 7 + r)
                 else "%d pixels, dirty %r" % ((b.pix == 1).sum(), b.dirty)))
    # A wrong step in the error term first shows at radius 6 (then 9, 11): every radius to 20.
    for r in range(4, 21):
        add([B(42, 42, 2, 0)], "bitmaptools.draw_circle(b0, 21, 21, %d, 1)" % r,
            lambda bs, r=r: ref.draw_circle(bs[0], 21, 21, r, 1),
            want(dirty=(21 - r, 21 - r, 22 + r, 22 + r)))
    add([B(12, 12, 2, 0)], "bitmaptools.draw_circle(b0, 6, 6, 1, 1)", lambda bs: ref.draw_circle(bs[0], 6, 6, 1, 1),
        want(pixels=set_of(1, [(5, 6), (7, 6), (6, 5), (6, 7)])))
    add([B(12, 12, 2, 0)], "bitmaptools.draw_circle(b0, 12, 12, 3, 1)",
        lambda bs: ref.draw_circle(bs[0], 12, 12, 3, 1), want(dirty=(9, 9, 12, 12)))
    add([B(12, 12, 2, 0)], "bitmaptools.draw_circle(b0, 6, 6, 20000, 1)",
        lambda bs: ref.draw_circle(bs[0], 6, 6, 20000, 1), want(pixels=set_of(1, []), dirty=(0, 0, 12, 12)))
    for close, extra in ((False, []), (True, [(i, i) for i in range(11)])):
        pts = [(x, 0) for x in range(11)] + [(10, y) for y in range(11)] + extra
        add([B(12, 12, 2, 0)], "bitmaptools.draw_polygon(b0, array.array('h', [0, 10, 10]), "
                               "array.array('H', [0, 0, 10]), 1, %r)" % close,
            lambda bs, c=close: ref.draw_polygon(bs[0], bytes([0, 0, 10, 0, 10, 0]), "h", bytes([0, 0, 0, 0, 10, 0]),
                                                 "H", 1, c),
            want(pixels=set_of(1, pts), dirty=(0, 0, 11, 11)))
    for close, pts in ((True, [(4, 5)]), (False, [])):
        add([B(12, 12, 2, 0)], "bitmaptools.draw_polygon(b0, bytes([4]), bytearray([5]), 1, %r)" % close,
            lambda bs, c=close: ref.draw_polygon(bs[0], bytes([4]), "B", bytes([5]), None, 1, c),
            want(pixels=set_of(1, pts), dirty=(4, 5, 5, 6)))
    add([B(12, 12, 2, 0, dirty=(1, 1, 2, 2))], "bitmaptools.draw_polygon(b0, b'', b'', 1)",
        lambda bs: ref.draw_polygon(bs[0], b"", "B", b"", "B", 1), want(dirty=(1, 1, 2, 2)))
    add([B(12, 12, 2, 0, ro=True)], "bitmaptools.draw_polygon(b0, b'', b'', 1)",
        lambda bs: ref.draw_polygon(bs[0], b"", "B", b"", "B", 1), want())

    # Blit.
    add([B(6, 6, 8, 0, dirty=(0, 0, 1, 1)), B(3, 3, 8)], "bitmaptools.blit(b0, b1, 2, 2, 1, 1, 1, 3)",
        lambda bs: ref.blit(bs[0], bs[1], 2, 2, 1, 1, 1, 3), want(dirty=(0, 0, 1, 1)))
    add([B(6, 6, 8, 0), B(3, 3, 8)], "bitmaptools.blit(b0, b1, 6, 0)", lambda bs: ref.blit(bs[0], bs[1], 6, 0),
        want(pixels=lambda b: None if (b.pix == 0).all() else "copied"))
    add([B(6, 6, 8, 0), B(4, 4, 8, 5)], "bitmaptools.blit(b0, b1, 4, 3)", lambda bs: ref.blit(bs[0], bs[1], 4, 3),
        want(pixels={(5, 5): 5, (4, 3): 5}, dirty=(4, 3, 6, 6)))
    add([B(6, 6, 8, 0), B(4, 4, 8, 5)], "bitmaptools.blit(b0, b1, 0, 0, skip_source_index=5)",
        lambda bs: ref.blit(bs[0], bs[1], 0, 0, skip_source_index=5),
        want(pixels=lambda b: None if (b.pix == 0).all() and b.dirty == (0, 0, 4, 4) else "changed"))
    add([B(6, 6, 8), B(6, 6, 1, 1)], "bitmaptools.blit(b0, b1, 0, 0)", lambda bs: ref.blit(bs[0], bs[1], 0, 0),
        want(pixels=lambda b: None if (b.pix == 1).all() else "not 1"))
    add([B(8, 8, 8)], "bitmaptools.blit(b0, b0, 1, 1, 0, 0, 6, 6)", lambda bs: ref.blit(bs[0], bs[0], 1, 1, 0, 0, 6, 6),
        want(pixels={(x + 1, y + 1): (x * 7 + y * 3 + 1) & 255 for x in range(6) for y in range(6)}))

    # Rotozoom.
    add([B(10, 10, 8, 0), B(4, 4, 8, 7)], "bitmaptools.rotozoom(b0, b1)", lambda bs: ref.rotozoom(bs[0], bs[1]),
        want(pixels=set_of(7, [(x, y) for x in range(3, 7) for y in range(3, 7)]), dirty=(3, 3, 8, 8)))
    add([B(10, 10, 8, 0), B(2, 2, 8, [1, 2, 3, 4])], "bitmaptools.rotozoom(b0, b1, scale=2.0, ox=2, oy=2)",
        lambda bs: ref.rotozoom(bs[0], bs[1], scale=2.0, ox=2, oy=2),
        want(pixels={(0, 0): 1, (1, 1): 1, (2, 0): 2, (3, 1): 2, (0, 2): 3, (3, 3): 4}))
    add([B(10, 10, 8, 0), B(4, 4, 8)], "bitmaptools.rotozoom(b0, b1, scale=0.0)",
        lambda bs: ref.rotozoom(bs[0], bs[1], scale=0.0), want(pixels=set_of(0, [(x, y) for x in range(10)
                                                                                 for y in range(10)])))
    add([B(10, 10, 8, 0), B(4, 4, 8)], "bitmaptools.rotozoom(b0, b1, scale=-3.0)",
        lambda bs: ref.rotozoom(bs[0], bs[1], scale=-3.0), want(dirty=(3, 3, 8, 8)))
    add([B(10, 10, 8, 0, dirty=(1, 1, 2, 2)), B(4, 4, 8)], "bitmaptools.rotozoom(b0, b1, ox=40)",
        lambda bs: ref.rotozoom(bs[0], bs[1], ox=40), want(dirty=(1, 1, 2, 2)))
    add([B(10, 10, 8, 0), B(4, 4, 8)], "bitmaptools.rotozoom(b0, b1, ox=30000, scale=4096.0)",
        lambda bs: ref.rotozoom(bs[0], bs[1], ox=30000, scale=4096.0), want())

    # Array blit and stream read.
    add([B(6, 4, 8, 0)], "bitmaptools.arrayblit(b0, bytes([1, 2, 3, 4, 5, 6]), 1, 1, 4, 3)",
        lambda bs: ref.arrayblit(bs[0], bytes([1, 2, 3, 4, 5, 6]), "B", 1, 1, 4, 3),
        want(pixels={(1, 1): 1, (2, 1): 2, (3, 1): 3, (1, 2): 4, (2, 2): 5, (3, 2): 6}, dirty=(1, 1, 4, 3)))
    for bpv, v in ((4, 4), (8, 0x34), (16, 0x1234)):
        add([B(1, 1, bpv, 0)], "bitmaptools.arrayblit(b0, array.array('H', [0x1234]))",
            lambda bs: ref.arrayblit(bs[0], bytes([0x34, 0x12]), "H"), want(pixels={(0, 0): v}))
    add([B(2, 1, 16, 9)], "bitmaptools.arrayblit(b0, array.array('I', [0xFFFFFFFF, 7]), skip_index=-1)",
        lambda bs: ref.arrayblit(bs[0], bytes([255] * 4 + [7, 0, 0, 0]), "I", skip_index=-1),
        want(pixels={(0, 0): 9, (1, 0): 7}))
    add([B(2, 1, 8, 9)], "bitmaptools.arrayblit(b0, array.array('d', [1.0, 2.0]))",
        lambda bs: ref.arrayblit(bs[0], struct.pack("<dd", 1.0, 2.0), "d"),
        want(pixels={(0, 0): 0, (1, 0): 0}))
    stream = "T.ChunkStream(bytes([%s]), 1)"
    for rev, pts in ((False, {(0, 0): 1, (7, 0): 0}), (True, {(0, 0): 0, (7, 0): 1})):
        add([B(8, 1, 1, 0)], "bitmaptools.readinto(b0, %s, 1, reverse_pixels_in_element=%r)" % (stream % "1", rev),
            lambda bs, r=rev: ref.readinto(bs[0], bytes([1]), 1, reverse_pixels_in_element=r), want(pixels=pts))
    add([B(1, 1, 16, 0)], "bitmaptools.readinto(b0, %s, 16)" % (stream % "0x12, 0x34"),
        lambda bs: ref.readinto(bs[0], bytes([0x12, 0x34]), 16), want(pixels={(0, 0): 0x3412}))
    add([B(1, 1, 16, 0)], "bitmaptools.readinto(b0, %s, 16, 2, False, True)" % (stream % "0x12, 0x34"),
        lambda bs: ref.readinto(bs[0], bytes([0x12, 0x34]), 16, 2, False, True), want(pixels={(0, 0): 0x1234}))
    add([B(1, 1, 16, 0)], "bitmaptools.readinto(b0, %s, 24)" % (stream % "0x12, 0x34, 0x56"),
        lambda bs: ref.readinto(bs[0], bytes([0x12, 0x34, 0x56]), 24), want(pixels={(0, 0): 0x3456}))
    add([B(1, 3, 8, 0)], "bitmaptools.readinto(b0, %s, 8, reverse_rows=True)" % (stream % "1, 2, 3"),
        lambda bs: ref.readinto(bs[0], bytes([1, 2, 3]), 8, reverse_rows=True),
        want(pixels={(0, 0): 3, (0, 1): 2, (0, 2): 1}))
    add([B(3, 3, 8, 0, dirty=(0, 0, 1, 1))], "bitmaptools.readinto(b0, %s, 8)" % (stream % "1, 2, 3, 4"),
        lambda bs: ref.readinto(bs[0], bytes([1, 2, 3, 4]), 8),
        want(pixels={(0, 0): 1, (2, 0): 3, (0, 1): 0}, status="EOFError: "))
    for es, n in ((1, 4), (4, 8)):
        add([B(10, 2, 1, 0)], "bitmaptools.readinto(b0, %s, 1, %d)" % (stream % ", ".join(["255"] * n), es),
            lambda bs, es=es, n=n: ref.readinto(bs[0], bytes([255] * n), 1, es), want(pixels={(9, 1): 1}))
    add([B(0, 2, 8, 0)], "bitmaptools.readinto(b0, %s, 8)" % (stream % ""),
        lambda bs: ref.readinto(bs[0], b"", 8), want())

    # Alpha blending: the worked values.
    def blend1(space, bpv, a, b, value, f1=None, f2=None, mode="Normal", s1=None, s2=None, m=None, d0=0):
        bms = [B(1, 1, bpv, d0), B(1, 1, bpv, a), B(1, 1, bpv, b)] + ([B(1, 1, 8, m)] if m is not None else [])
        kw = ["blendmode=bitmaptools.BlendMode.%s" % mode]
        kw += ["skip_source1_index=%d" % s1] if s1 is not None else []
        kw += ["skip_source2_index=%d" % s2] if s2 is not None else []
        kw += ["mask=b3"] if m is not None else []
        call = "bitmaptools.alphablend(b0, b1, b2, displayio.Colorspace.%s, %r, %r, %s)" % (
            space, f1, f2, ", ".join(kw))
        add(bms, call, lambda bs: ref.alphablend(bs[0], bs[1], bs[2], space, f1, f2, mode, s1, s2,
                                                  bs[3] if m is not None else None),
            want(pixels={(0, 0): value}))
    for a, b, v in ((200, 100, 133), (255, 255, 255), (255, 0, 85), (0, 255, 170)):
        blend1("L8", 8, a, b, v)
    blend1("L8", 8, 200, 100, 173, mode="Screen")
    blend1("L8", 8, 200, 100, 221, 1.0, 1.0, "Screen")
    blend1("L8", 8, 200, 200, 243, 1.0, 1.0, "Screen")
    blend1("L8", 8, 200, 100, 200, 1.0)
    blend1("L8", 8, 200, 100, 100, 0.0)
    blend1("L8", 8, 200, 100, 0, 0.0, 0.0, d0=77)
    blend1("RGB565", 16, 0xFFFF, 0, 77, 0.0, 0.0, d0=77)
    blend1("L8", 8, 200, 100, 100, m=0)
    blend1("L8", 8, 200, 100, 133, m=255)
    blend1("L8", 8, 200, 100, 160, m=128)
    blend1("L8", 8, 200, 100, 50, s1=200)
    blend1("L8", 8, 200, 100, 50, s1=456)
    blend1("L8", 8, 200, 100, 77, s1=200, s2=100, d0=77)
    blend1("RGB565", 16, 0xF800, 0x001F, rgb(10, 0, 20))
    blend1("BGR565", 16, 0xF800, 0x001F, rgb(10, 0, 20))
    blend1("RGB565_SWAPPED", 16, sw(0xF800), sw(0x001F), sw(rgb(10, 0, 20)))
    blend1("RGB565", 16, 0xFFFF, 0xFFFF, 0xFFFF)
    blend1("RGB565", 16, 0xFFFF, 0, rgb(10, 21, 10))
    blend1("RGB565", 16, 0xFFFF, 0, rgb(15, 31, 15), 0.5, s2=0)
    blend1("RGB565", 16, 0xF800, 0, rgb(15, 0, 0), 0.5, s2=0)
    blend1("RGB565", 16, 0xF800, 0x001F, rgb(31, 0, 31), 1.0, 1.0, "Screen")
    blend1("RGB565", 16, 0xFFFF, 0, 0xFFFF, 1.0, 1.0, "Screen")
    blend1("RGB565", 16, 0x1F, 0x1F, rgb(0, 0, 31), s1=0x1001F)

    # Dithering.
    def dith(w, h, value, alg, expect, space="L8", bpv=8, dest=1):
        add([B(w, h, dest, 0), B(w, h, bpv, value)],
            "bitmaptools.dither(b0, b1, displayio.Colorspace.%s, bitmaptools.DitherAlgorithm.%s)" % (space, alg),
            lambda bs: ref.dither(bs[0], bs[1], space, alg), want(pixels=expect))
    dith(1, 1, 128, "Atkinson", {(0, 0): 1})
    dith(1, 1, 127, "Atkinson", {(0, 0): 0})
    dith(4, 1, 128, "Atkinson", rows_of(["#..#"], 1))
    dith(4, 1, 128, "FloydStenberg", rows_of(["#.#."], 1))
    dith(8, 4, 128, "Atkinson", rows_of(["#..##..#", ".##..##.", "##..##..", "..##..##"], 1))
    dith(8, 4, 127, "Atkinson", rows_of(["#..##..#", ".##..##.", "##..##..", "..##..##"], 0))
    dith(8, 4, 128, "FloydStenberg", rows_of(["#.#.#.#.", ".#.#.#.#", "#.#.#.#.", ".#.#.#.#"], 1))
    dith(8, 4, 200, "Atkinson", rows_of(["########"] * 4, 1))
    dith(8, 4, 200, "FloydStenberg", rows_of(["########", ".##.#.#.", "########", "###.##.#"], 1))
    dith(8, 4, 64, "Atkinson", lambda b: None if int(b.pix.sum()) == 3 else "%d set" % b.pix.sum())
    dith(8, 4, 64, "FloydStenberg", lambda b: None if int(b.pix.sum()) == 8 else "%d set" % b.pix.sum())
    dith(8, 4, 128, "Atkinson", rows_of(["#..##..#", ".##..##.", "##..##..", "..##..##"], 0xFFFF), dest=16)
    dith(33, 2, 128, "FloydStenberg", {(32, 0): 1, (31, 0): 0}, dest=1)
    for space, v, lum in (("RGB565", 0xFFFF, 255), ("RGB565", 0xF800, 75), ("RGB565", 0x07E0, 151),
                          ("RGB565", 0x001F, 28), ("RGB565", rgb(16, 32, 16), 130), ("BGR565", 0xF800, 28),
                          ("RGB565_SWAPPED", 0x00F8, 75)):
        # A lone pixel is set exactly when its luminance is above 127.
        dith(1, 1, v, "Atkinson", {(0, 0): int(lum > 127)}, space=space, bpv=16)
    add([B(5, 3, 16, [0x8410, 0xFFFF, 0x1234, 0, 0x4208] * 3)],
        "bitmaptools.dither(b0, b0, displayio.Colorspace.RGB565)",
        lambda bs: ref.dither(bs[0], bs[0], "RGB565"),
        want(pixels=lambda b: None if set(int(v) for v in b.pix.flat) <= {0, 0xFFFF} else "not two-level"))

    # Filters.
    def filt(bms, call, model, expect, setup=()):
        add(bms, call, model, expect, setup)
    uni = sw(rgb(10, 20, 30))
    filt([B(5, 5, 16, uni)], "bitmapfilter.morph(b0, [1] * 9)", lambda bs: ref.morph(bs[0], [1] * 9),
         want(pixels=lambda b: None if (b.pix == uni).all() else "changed"))
    pic = [sw((i * 2897) & 0xFFFF) for i in range(30)]
    filt([B(6, 5, 16, pic)], "bitmapfilter.morph(b0, [0, 0, 0, 0, 1, 0, 0, 0, 0])",
         lambda bs: ref.morph(bs[0], [0, 0, 0, 0, 1, 0, 0, 0, 0]),
         want(pixels=lambda b: None if list(b.pix.flat) == pic else "changed"))
    filt([B(6, 5, 16, pic)], "bitmapfilter.morph(b0, [1], add=0.5)", lambda bs: ref.morph(bs[0], [1], add=0.5),
         want(pixels=lambda b: None if (b.pix == 0xFFFF).all() else "not white"))
    filt([B(1, 1, 16, 0)], "bitmapfilter.morph(b0, [1], add=0.25)", lambda bs: ref.morph(bs[0], [1], add=0.25),
         want(pixels={(0, 0): sw(rgb(15, 31, 15))}))
    for inv, off, v in ((False, 0, 0), (True, 0, 0xFFFF), (False, 1, 0xFFFF)):
        filt([B(4, 4, 16, uni)], "bitmapfilter.morph(b0, [1] * 9, threshold=True, offset=%d, invert=%r)" % (off, inv),
             lambda bs, i=inv, o=off: ref.morph(bs[0], [1] * 9, threshold=True, offset=o, invert=i),
             want(pixels=lambda b, v=v: None if (b.pix == v).all() else "not %x" % v))
    filt([B(3, 2, 16, pic[:6])], "bitmapfilter.morph(b0, [-1, -1, -1, -1, 8, -1, -1, -1, -1])",
         lambda bs: ref.morph(bs[0], [-1, -1, -1, -1, 8, -1, -1, -1, -1]), want())
    filt([B(2, 1, 16, pic[:2])], "bitmapfilter.morph(b0, [1] * 25)", lambda bs: ref.morph(bs[0], [1] * 25), want())
    for kind, items, src, out in (
            ("ChannelScale", (1, 1, 1), pic, None),
            ("ChannelScale", (0.5, 0.5, 0.5), 0xFFFF, rgb(15, 31, 15)),
            ("ChannelScaleOffset", (0, 0, 0, 1, 1, 1), pic, rgb(30, 62, 30)),
            ("ChannelScaleOffset", (-1, -1, -1, 1, 1, 1), 0, rgb(30, 62, 30)),
            ("ChannelScaleOffset", (-1, -1, -1, 1, 1, 1), 0xFFFF, 0),
            ("ChannelMixer", (1, 0, 0, 0, 1, 0, 0, 0, 1), pic, None),
            ("ChannelMixerOffset", (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0), pic, None),
            ("ChannelMixer", (0, 1, 0, 1, 0, 0, 0, 0, 1), sw(0xF800), rgb(0, 62, 0)),
            ("ChannelMixer", (0, 1, 0, 1, 0, 0, 0, 0, 1), sw(0x07E0), rgb(31, 0, 0)),
            ("ChannelMixer", (0.333984375,) * 9, sw(0xF800), rgb(10, 20, 10)),
            ("ChannelMixer", (0.333984375,) * 9, 0xFFFF, rgb(31, 62, 31))):
        bm = B(6, 5, 16, src if isinstance(src, int) else pic)
        expect = (lambda b: None if list(b.pix.flat) == pic else "changed") if out is None else \
            (lambda b, o=out: None if (b.pix == sw(o)).all() else "got %x" % sw(int(b.pix.flat[0])))
        filt([bm], "bitmapfilter.mix(b0, bitmapfilter.%s%r)" % (kind, tuple(items)),
             lambda bs, k=kind, it=items: ref.mix(bs[0], k, it), want(pixels=expect))
    for v, out in ((0xFFFF, 0), (rgb(16, 32, 16), rgb(15, 31, 15)), (0xF800, 0xF800), (0x001F, 0x001F),
                   (0x07E0, 0x06A0), (rgb(31, 63, 0), rgb(7, 15, 0))):
        filt([B(1, 1, 16, sw(v))], "bitmapfilter.solarize(b0)", lambda bs: ref.solarize(bs[0]),
             want(pixels={(0, 0): sw(out)}))
    filt([B(6, 5, 16, pic)], "bitmapfilter.solarize(b0, 1.0)", lambda bs: ref.solarize(bs[0], 1.0),
         want(pixels=lambda b: None if list(b.pix.flat) == pic else "changed"))
    filt([B(6, 5, 16, pic)], "bitmapfilter.solarize(b0, 0)", lambda bs: ref.solarize(bs[0], 0), want())
    filt([B(6, 5, 16, pic), B(3, 2, 1, 1)], "bitmapfilter.solarize(b0, mask=b1)",
         lambda bs: ref.solarize(bs[0], mask=bs[1]), want(pixels={(0, 0): pic[0], (2, 1): pic[8]}))
    ident = lambda x: x  # noqa: E731
    filt([B(6, 5, 16, pic)], "bitmapfilter.lookup(b0, lambda x: x)", lambda bs: ref.lookup(bs[0], ident),
         want(pixels=lambda b: None if list(b.pix.flat) == pic else "changed"))
    filt([B(1, 1, 16, sw(rgb(3, 40, 7)))], "bitmapfilter.lookup(b0, lambda x: 1 - x)",
         lambda bs: ref.lookup(bs[0], lambda x: ref.box(F(1.0) - x)), want(pixels={(0, 0): sw(rgb(28, 23, 24))}))
    filt([B(1, 1, 16, sw(rgb(3, 0, 0)))], "bitmapfilter.lookup(b0, (lambda x: 2.0, lambda x: 0, lambda x: 0))",
         lambda bs: ref.lookup(bs[0], (lambda x: F(2.0), lambda x: F(0), lambda x: F(0))),
         want(pixels={(0, 0): sw(rgb(30, 0, 0))}))
    filt([B(1, 1, 16, 0)], "bitmapfilter.lookup(b0, (lambda x: 0, lambda x: 1.5, lambda x: 0))",
         lambda bs: ref.lookup(bs[0], (lambda x: F(0), lambda x: F(1.5), lambda x: F(0))),
         want(pixels={(0, 0): sw(((95 << 5) & 0xFFFF))}))
    filt([B(1, 1, 16, 0)], "bitmapfilter.lookup(b0, (lambda x: -0.1, lambda x: 0, lambda x: 0))",
         lambda bs: ref.lookup(bs[0], (lambda x: ref.box(F(-0.1)), lambda x: F(0), lambda x: F(0))),
         want(pixels={(0, 0): sw((253 << 11) & 0xFFFF)}))
    ramp = [i * 0x010101 for i in range(256)]
    for v, out in ((0xFFFF, 0xFFFF), (0, 0), (0xF800, rgb(75 >> 3, 75 >> 2, 75 >> 3))):
        filt([B(1, 1, 16, sw(v))], "bitmapfilter.false_color(b0, p)", lambda bs: ref.false_color(bs[0], ramp),
             want(pixels={(0, 0): sw(out)}),
             setup=["p = displayio.Palette(256)", "for i in range(256): p[i] = i * 0x010101"])
    for text, fn, check in (("lambda a, b: a", lambda a, b: a, 1), ("lambda a, b: b", lambda a, b: b, 2),
                            ("lambda a, b: 1.5", lambda a, b: F(1.5), 0xFFFF), ("lambda a, b: -1", lambda a, b: F(-1), 0),
                            ("lambda a, b: float('nan')", lambda a, b: F("nan"), 0)):
        table = ref.blend_precompute(fn)

        def expect(b, c=check):
            target = {1: pic, 2: pic[::-1], 0xFFFF: [0xFFFF] * 30, 0: [0] * 30}[c]
            return None if list(b.pix.flat) == target else "not the expected image"
        filt([B(6, 5, 16, 0), B(6, 5, 16, pic), B(6, 5, 16, pic[::-1])], "bitmapfilter.blend(b0, b1, b2, %s)" % text,
             lambda bs, t=table: ref.blend(bs[0], bs[1], bs[2], t), want(pixels=expect))
    filt([B(6, 5, 16, 0), B(6, 5, 16, pic), B(6, 5, 16, pic[::-1]), B(6, 5, 8, 1)],
         "bitmapfilter.blend(b0, b1, b2, bytes(4096), mask=b3)",
         lambda bs: ref.blend(bs[0], bs[1], bs[2], bytes(4096), bs[3]),
         want(pixels=lambda b: None if list(b.pix.flat) == pic else "not src1"))
    return cases


def reference_values():
    """Worked values of the model's own arithmetic, checked before anything runs."""
    problems = []

    def eq(what, got, wanted):
        if got != wanted:
            problems.append("model: %s is %r, not %r" % (what, got, wanted))
    eq("m_int of nine weights of 1", ref.fixed_round(F(65536.0) * (F(1.0) / F(9))), 7282)
    eq("mix offset scales", (ref.MIX_SCALE[3], ref.MIX_SCALE[7]), (2031585, 4128705))
    eq("Y, U, V of white", (ref.luma(0xFFFF), ref.chroma_u(0xFFFF), ref.chroma_v(0xFFFF)), (255, 0, 0))
    eq("Y, U, V of red", (ref.luma(0xF800), ref.chroma_u(0xF800), ref.chroma_v(0xF800)), (75, -42, 127))
    eq("Y, U, V of blue", (ref.luma(0x001F), ref.chroma_u(0x001F), ref.chroma_v(0x001F)), (29, 127, -20))
    eq("Y, U, V of green", (ref.luma(0x07E0), ref.chroma_u(0x07E0), ref.chroma_v(0x07E0)), (149, -86, -108))
    eq("Y, U, V of yellow", (ref.luma(rgb(31, 63, 0)), ref.chroma_u(rgb(31, 63, 0)), ref.chroma_v(rgb(31, 63, 0))),
       (225, -128, 19))
    eq("yuv 255 0 0", ref.yuv_to_rgb(255, 0, 0), 0xFFFF)
    eq("yuv 0 0 0", ref.yuv_to_rgb(0, 0, 0), 0)
    eq("yuv 128 0 127", ref.yuv_to_rgb(128, 0, 127), rgb(31, 9, 16))
    eq("threshold 0.5 + 0.5/256", ref.fixed_round(F(256.0) * F(0.5 + 0.5 / 256)), 129)
    eq("luminance of mid grey", ref.luminance_row(B(1, 1, 16, rgb(16, 32, 16)), 0, "RGB565"), [130])
    eq("circle outline counts", [len(set(ref.circle_pixels(0, 0, r))) for r in range(4)], [1, 4, 12, 16])
    # The reference circle itself, judged by geometry: every pixel lies within a pixel of the true
    # circle, the outline is closed (each pixel has a neighbour on each side, eight ways) and has
    # the circle's eight symmetries.
    for r in range(1, 21):
        pts = set(ref.circle_pixels(0, 0, r))
        far = [p for p in pts if abs(math.hypot(*p) - r) >= 0.75]
        lone = [p for p in pts if sum((p[0] + dx, p[1] + dy) in pts for dx in (-1, 0, 1) for dy in (-1, 0, 1)
                                      if (dx, dy) != (0, 0)) < 2]
        asym = [p for p in pts if {(p[1], p[0]), (-p[0], p[1]), (p[0], -p[1])} - pts]
        eq("circle of radius %d: pixels off the circle, lone, asymmetric" % r, (far, lone, asym), ([], [], []))
    eq("blend table of lambda a, b: a", ref.blend_precompute(lambda a, b: a)[5 * 64 + 9], 5)
    eq("lookup of 1 - x, red 3", ref.lookup_table(lambda x: ref.box(F(1.0) - x))[0][3], 28)
    return problems


# ---- bad arguments -------------------------------------------------------------------------------

def errors():
    """(bitmaps, setup, call, exception type, text): the call must fail so, changing nothing."""
    b8 = lambda ro=False: B(10, 8, 8, ro=ro)  # noqa: E731
    b16 = lambda w=4, h=3: B(w, h, 16)  # noqa: E731
    rows = []

    def e(bms, call, kind, text, setup=()):
        rows.append((bms, list(setup), call, kind, text))
    bt = "bitmaptools."
    # The coordinate range of fill_region, blit and arrayblit (a 10 x 8 bitmap).
    for args, kind, text in (
            ("-1, 0, None, None", "ValueError", "x1 must be 0-10"),
            ("0, 0, 11, None", "ValueError", "x2 must be 0-10"),
            ("4, 0, 2, None", "ValueError", "x2 must be 4-10"),
            ("0, 9, None, None", "ValueError", "y1 must be 0-8"),
            ("0, 2, None, 9", "ValueError", "y2 must be 2-8"),
            ("None, 0, None, None", "TypeError", "x1 must be of type int, not NoneType"),
            ("1.5, 0, None, None", "TypeError", "x1 must be of type int, not float"),
            ("0, 0, 'a', None", "TypeError", "x2 must be of type int, not str"),
            ("0, 0, 11, 9", "ValueError", "x2 must be 0-10"),
            ("0, 9, 11, None", "ValueError", "x2 must be 0-10")):
        e([b8()], bt + "fill_region(b0, %s, 1)" % args, kind, text)
        e([b8()], bt + "arrayblit(b0, bytes(80), %s)" % args, kind, text)
        e([b8(), b8()], bt + "blit(b1, b0, 0, 0, %s)" % args, kind, text)
    e([b8()], bt + "fill_region('x', 0, 0, 1, 1, 1)", "TypeError", "dest_bitmap must be of type Bitmap, not str")
    e([b8()], bt + "fill_region(SubBitmap(2, 2, 2), 0, 0, 1, 1, 1)", "TypeError",
      "dest_bitmap must be of type Bitmap, not SubBitmap")
    e([b8()], bt + "fill_region(b0, 0, 0, 1, 1, 'v')", "TypeError", "can't convert str to int")
    e([b8()], bt + "fill_region(b0, 0, 0, 1, 1, 2**40)", "OverflowError", "overflow converting long int to machine word")
    e([b8()], bt + "fill_region(b0, 0, 0, 1, 1)", "TypeError", "'value' argument required")
    e([b8()], bt + "fill_region(b0, 0, 0, 1, 1, 1, 2)", "TypeError", "extra positional arguments given")
    e([b8()], bt + "fill_region(b0, 0, 0, 1, 1, 1, colour=2)", "TypeError", "unexpected keyword argument 'colour'")
    e([b8()], bt + "fill_region(b0, 0, 0, 1, 1, 256)", "ValueError", "out of range of target")
    e([b8()], bt + "fill_region(b0, -1, 0, 1, 1, -1)", "ValueError", "out of range of target")
    e([b8(True)], bt + "fill_region(b0, 0, 0, 1, 1, 3)", "RuntimeError", "Read-only")
    e([b8(True)], bt + "fill_region(b0, 0, 0, 0, 1, 3)", "RuntimeError", "Read-only")
    e([B(4, 4, 1)], bt + "replace_color(b0, 2, 0)", "ValueError", "color out of range")
    e([b8()], bt + "replace_color(b0, 0, -1)", "ValueError", "color out of range")
    e([b8()], bt + "replace_color(5, 0, 1)", "TypeError", "bitmap must be of type Bitmap, not int")
    e([B(4, 4, 8, 1, ro=True)], bt + "replace_color(b0, 1, 2)", "RuntimeError", "Read-only")
    e([b8()], bt + "boundary_fill(b0, 11, 9, 256, 300)", "ValueError", "value out of range of target")
    e([b8()], bt + "boundary_fill(b0, 11, 9, 5, 300)", "ValueError", "background value out of range of target")
    e([b8()], bt + "boundary_fill(b0, 10, 0, 5)", "ValueError", "out of range of target")
    e([b8()], bt + "boundary_fill(b0, 65541, 0, 5)", "ValueError", "out of range of target")
    e([b8()], bt + "boundary_fill(b0, 0, -1, 5)", "ValueError", "out of range of target")
    e([b8()], bt + "boundary_fill('x', 'a', 0, 5)", "TypeError", "can't convert str to int")
    e([B(4, 4, 8, 1, ro=True)], bt + "boundary_fill(b0, 0, 0, 2)", "RuntimeError", "Read-only")
    e([B(4, 4, 8, 1, ro=True)], bt + "boundary_fill(b0, 0, 0, 2, 3)", "RuntimeError", "Read-only")
    # Lines, polygons, circles.
    e([b8()], bt + "draw_line([], 0, 0, 1, 1, 1)", "TypeError", "dest_bitmap must be of type Bitmap, not list")
    e([b8()], bt + "draw_line(b0, 0, 0, 1, 1, 256)", "ValueError", "out of range of target")
    e([b8()], bt + "draw_line(b0, 0, 0, 1.5, 1, 1)", "TypeError", "can't convert float to int")
    e([b8(True)], bt + "draw_line(b0, -5, 0, -5, 5, 1)", "RuntimeError", "Read-only")
    e([b8()], bt + "draw_polygon(b0, 5, b'', 1)", "TypeError", "object with buffer protocol required")
    e([b8()], bt + "draw_polygon(b0, b'', None, 1)", "TypeError", "object with buffer protocol required")
    e([b8()], bt + "draw_polygon(b0, array.array('h', [1]), b'ab', 1)", "ValueError",
      "Coordinate arrays types have different sizes")
    e([b8()], bt + "draw_polygon(b0, b'ab', b'a', 1)", "ValueError", "Coordinate arrays have different lengths")
    e([b8()], bt + "draw_polygon(b0, b'ab', b'ab', 256)", "ValueError", "out of range of target")
    e([b8(True)], bt + "draw_polygon(b0, b'\\x01', b'\\x01', 1, False)", "RuntimeError", "Read-only")
    e([b8(True)], bt + "draw_polygon(b0, b'\\x01\\x05', b'\\x01\\x01', 1, False)", "RuntimeError", "Read-only")
    e([b8()], bt + "draw_circle(b0, 11, 0, 1, 1)", "ValueError", "x must be 0-10")
    e([b8()], bt + "draw_circle(b0, -1, 0, 1, 1)", "ValueError", "x must be 0-10")
    e([b8()], bt + "draw_circle(b0, 0, 9, 1, 1)", "ValueError", "y must be 0-8")
    e([b8()], bt + "draw_circle(b0, 0, 0, -1, 1)", "ValueError", "radius must be >= 0")
    e([b8()], bt + "draw_circle(b0, 11, 0, -1, 300)", "ValueError", "out of range of target")
    e([b8(True)], bt + "draw_circle(b0, 0, 0, 1, 1)", "RuntimeError", "Read-only")
    # Blit.
    e([b8(), b8()], bt + "blit(dest_bitmap=b0, source_bitmap=b1, x=0, y=0)", "TypeError",
      "function missing 1 required positional arguments")
    e([b8(), b8()], bt + "blit(b0, b1, 0, 0, 0, 0, None, None, 1)", "TypeError", "extra positional arguments given")
    e([b8(), b8()], bt + "blit('d', b1, 0, 0)", "TypeError", "dest_bitmap must be of type Bitmap, not str")
    e([b8(), b8()], bt + "blit(b0, 's', 11, 0)", "ValueError", "x must be 0-10")
    e([b8(), b8()], bt + "blit(b0, 's', 0, 9)", "ValueError", "y must be 0-8")
    e([b8(), b8()], bt + "blit(b0, 's', 0, 0)", "TypeError", "source_bitmap must be of type Bitmap, not str")
    e([B(4, 4, 4), b8()], bt + "blit(b0, b1, 0, 0)", "ValueError", "source palette too large")
    e([b8(), b8()], bt + "blit(b0, b1, 0, 0, skip_source_index='a')", "TypeError", "can't convert str to int")
    e([b8(), b8()], bt + "blit(b0, b1, 0, 0, skip_dest_index=1.0)", "TypeError", "can't convert float to int")
    e([b8(True), b8()], bt + "blit(b0, b1, 0, 0, 0, 0, 0, 0)", "RuntimeError", "Read-only")
    # Rotozoom.
    e([b8(), b8()], bt + "rotozoom(5, b1)", "TypeError", "dest_bitmap must be of type Bitmap, not int")
    e([b8(), b8()], bt + "rotozoom(b0, 5)", "TypeError", "source_bitmap must be of type Bitmap, not int")
    e([B(4, 4, 2), b8()], bt + "rotozoom(b0, b1, ox='a')", "ValueError", "source palette too large")
    e([b8(), b8()], bt + "rotozoom(b0, b1, ox='a')", "TypeError", "can't convert str to int")
    e([b8(), b8()], bt + "rotozoom(b0, b1, 0)", "TypeError", "extra positional arguments given")
    e([b8(), b8()], bt + "rotozoom(b0, b1, dest_clip0=7)", "ValueError", "clip point must be (x,y) tuple")
    e([b8(), b8()], bt + "rotozoom(b0, b1, dest_clip1='ab')", "ValueError", "clip point must be (x,y) tuple")
    e([b8(), b8()], bt + "rotozoom(b0, b1, dest_clip0=(1, 2, 3))", "ValueError",
      "requested length 2 but object has length 3")
    e([b8(), b8()], bt + "rotozoom(b0, b1, source_clip1={})", "TypeError", "object 'dict' isn't a tuple or list")
    e([b8(), b8()], bt + "rotozoom(b0, b1, dest_clip0=(1, 'a'))", "TypeError", "can't convert str to int")
    e([b8(), b8()], bt + "rotozoom(b0, b1, dest_clip0=7, source_clip0=8, angle='a')", "ValueError",
      "clip point must be (x,y) tuple")
    e([b8(), b8()], bt + "rotozoom(b0, b1, angle='a')", "TypeError", "can't convert str to float")
    e([b8(), b8()], bt + "rotozoom(b0, b1, scale=None, angle=[])", "TypeError", "can't convert list to float")
    e([b8(), b8()], bt + "rotozoom(b0, b1, skip_index=1.5)", "TypeError", "can't convert float to int")
    e([b8(True), b8()], bt + "rotozoom(b0, b1)", "RuntimeError", "Read-only")
    # Array blit and stream read.
    e([b8()], bt + "arrayblit([], b'')", "TypeError", "bitmap must be of type Bitmap, not list")
    e([b8()], bt + "arrayblit(b0, 5)", "TypeError", "object with buffer protocol required")
    e([b8()], bt + "arrayblit(b0, bytes(79))", "IndexError", "index out of range")
    e([b8()], bt + "arrayblit(b0, array.array('d', [0.0] * 79))", "IndexError", "index out of range")
    e([b8()], bt + "arrayblit(b0, bytes(7), skip_index='a')", "TypeError", "can't convert str to int")
    e([b8(True)], bt + "arrayblit(b0, bytes(80))", "RuntimeError", "Read-only")
    e([b8(True)], bt + "arrayblit(b0, b'', 0, 0, 0, 0)", "RuntimeError", "Read-only")
    e([b8(True)], bt + "arrayblit(b0, bytes(80), skip_index=0)", "RuntimeError", "Read-only")
    e([b8()], bt + "readinto('b', io.BytesIO(bytes(80)), 8)", "TypeError", "bitmap must be of type Bitmap, not str")
    e([b8()], bt + "readinto(b0, io.BytesIO(bytes(80)), 3, 3)", "ValueError", "invalid element_size 3, must be, 1, 2, or 4")
    for bpp in (3, 0, 33):
        e([b8()], bt + "readinto(b0, io.BytesIO(bytes(80)), %d)" % bpp, "ValueError",
          "invalid bits_per_pixel %d, must be, 1, 2, 4, 8, 16, 24, or 32" % bpp)
    e([b8()], bt + "readinto(b0, io.BytesIO(bytes(80)), 24, 2)", "ValueError",
      "invalid element size 2 for bits_per_pixel 24\n")
    e([b8()], bt + "readinto(b0, 5, 8)", "OSError", "stream operation not supported")
    e([b8(True)], bt + "readinto(b0, 5, 8)", "OSError", "stream operation not supported")
    e([b8(True)], bt + "readinto(b0, io.BytesIO(bytes(80)), 8)", "RuntimeError", "Read-only")
    e([b8()], bt + "readinto(b0, io.BytesIO(bytes(80)), '8')", "TypeError", "can't convert str to int")
    # Alpha blending.
    ab = "alphablend(b0, b1, b2, displayio.Colorspace.%s%s)"
    three = lambda bpv=8, ro=False: [B(3, 2, bpv, ro=ro), B(3, 2, bpv), B(3, 2, bpv)]  # noqa: E731
    e(three(), bt + "alphablend(b0, b1, 'c', displayio.Colorspace.L8)", "TypeError",
      "source_bitmap_2 must be of type Bitmap, not str")
    e(three(), bt + "alphablend(b0, 'c', 5, displayio.Colorspace.L8)", "TypeError",
      "source_bitmap_1 must be of type Bitmap, not str")
    e(three(), bt + ab % ("L8", ", 'a'"), "TypeError", "can't convert str to float")
    e(three(), bt + ab % ("L8", ", 0.5, None, blendmode=0"), "TypeError", "blendmode must be of type BlendMode, not int")
    e(three(), bt + "alphablend(b0, b1, b2, 9)", "TypeError", "colorspace must be of type ColorSpace, not int")
    e([B(3, 2, 8), B(3, 2, 16), B(3, 2, 8)], bt + ab % ("RGB888", ""), "ValueError",
      "Bitmap size and bits per value must match")
    e([B(3, 2, 8), B(3, 2, 8), B(4, 2, 8)], bt + ab % ("L8", ""), "ValueError", "Bitmap size and bits per value must match")
    e(three(), bt + ab % ("RGB888", ""), "ValueError", "Unsupported colorspace")
    e(three(), bt + ab % ("BGR555", ""), "ValueError", "Unsupported colorspace")
    e(three(16), bt + ab % ("L8", ""), "ValueError", "For L8 colorspace, input bitmap must have 8 bits per pixel")
    e(three(8), bt + ab % ("RGB565_SWAPPED", ""), "ValueError",
      "For RGB colorspaces, input bitmap must have 16 bits per pixel")
    e(three(), bt + ab % ("L8", ", skip_source1_index='a'"), "TypeError", "can't convert str to int")
    e(three(), bt + ab % ("L8", ", skip_source2_index=2**40"), "OverflowError", "overflow converting long int to machine word")
    e(three(), bt + ab % ("L8", ", mask='m'"), "TypeError", "mask must be of type Bitmap, not str")
    e(three() + [B(2, 2, 8)], bt + ab % ("L8", ", mask=b3"), "ValueError", "Mask bitmap size must match the other bitmaps")
    e(three() + [B(3, 2, 16)], bt + ab % ("L8", ", mask=b3"), "ValueError", "Mask bitmap must have 8 bits per pixel")
    e(three(8, True), bt + ab % ("L8", ""), "RuntimeError", "Read-only")
    # Dithering.
    dt = "dither(b0, b1, displayio.Colorspace.%s%s)"
    e([B(3, 2, 1), B(3, 2, 8)], bt + "dither('d', 's', 5)", "TypeError", "source_bitmap must be of type Bitmap, not str")
    e([B(3, 2, 1), B(3, 2, 8)], bt + "dither('d', b1, 5)", "TypeError", "dest_bitmap must be of type Bitmap, not str")
    e([B(3, 2, 1), B(3, 2, 8)], bt + "dither(b0, b1, 5, algorithm=1)", "TypeError",
      "algorithm must be of type DitherAlgorithm, not int")
    e([B(3, 2, 1), B(3, 2, 8)], bt + "dither(b0, b1, 5)", "TypeError", "source_colorspace must be of type ColorSpace, not int")
    e([B(3, 2, 8), B(4, 2, 8)], bt + dt % ("RGB888", ""), "TypeError", "bitmap sizes must match")
    e([B(3, 2, 8), B(3, 2, 8)], bt + dt % ("RGB888", ""), "TypeError", "dest_bitmap must have 1 or 16 bits per value")
    e([B(3, 2, 1), B(3, 2, 8)], bt + dt % ("RGB565", ""), "TypeError", "source_bitmap must have value_count of 65536")
    e([B(3, 2, 1), B(3, 2, 16)], bt + dt % ("L8", ""), "TypeError", "source_bitmap must have 8 bits per value for L8")
    e([B(3, 2, 1), B(3, 2, 8)], bt + dt % ("RGB888", ""), "TypeError", "unsupported colorspace for dither")
    e([B(3, 2, 16, ro=True), B(3, 2, 8)], bt + dt % ("L8", ""), "RuntimeError", "Read-only")
    # Filters.
    bf = "bitmapfilter."
    e([b16()], bf + "morph('b', [1])", "TypeError", "bitmap must be of type Bitmap, not str")
    e([b16()], bf + "morph(b0, [1], mask=5)", "TypeError", "mask must be of type Bitmap, not int")
    e([b16()], bf + "morph(b0, 5, add='a')", "TypeError", "can't convert str to float")
    e([b16()], bf + "morph(b0, 5)", "TypeError", "object of type 'int' has no len()")
    e([b16()], bf + "morph(b0, HugeLen())", "ValueError", "weights must be of type Sequence, not HugeLen")
    for n in (0, 4, 8):
        e([b16()], bf + "morph(b0, [1] * %d)" % n, "ValueError",
          "weights must be a sequence with an odd square number of elements (usually 9 or 25)")
    e([b16()], bf + "morph(b0, [1, 1, 1, 1, 1.5, 1, 1, 1, 1], mul='a')", "TypeError", "can't convert float to int")
    e([b16()], bf + "morph(b0, (1,), mul='a')", "TypeError", "can't convert str to float")
    e([B(4, 3, 8)], bf + "morph(b0, (1,))", "ValueError", "unsupported bitmap depth")
    e([b16()], bf + "mix(b0, (1, 1, 1))", "ValueError", "weights must be an object of type ChannelScale, "
      "ChannelScaleOffset, ChannelMixer, or ChannelMixerOffset, not tuple ")
    e([b16()], bf + "mix(b0, bitmapfilter.ChannelScale(1, 'a', 1))", "TypeError", "can't convert str to float")
    e([b16()], bf + "mix(b0, bitmapfilter.ChannelScale(1, 1, 1), mask=[])", "TypeError",
      "mask must be of type Bitmap, not list")
    e([B(4, 3, 1)], bf + "mix(b0, bitmapfilter.ChannelScale(1, 1, 1))", "ValueError", "unsupported bitmap depth")
    e([b16()], bf + "solarize('x', threshold=None)", "TypeError", "can't convert NoneType to float")
    e([b16()], bf + "solarize('x')", "TypeError", "bitmap must be of type Bitmap, not str")
    e([B(4, 3, 8)], bf + "solarize(b0)", "ValueError", "unsupported bitmap depth")
    e([b16()], bf + "lookup(b0, (abs, abs))", "ValueError", "lookup length must be 3")
    e([b16()], bf + "lookup(b0, (abs, abs, abs, abs))", "ValueError", "lookup length must be 3")
    e([b16()], bf + "lookup(b0, [abs, abs, abs])", "TypeError", "'list' object isn't callable")
    e([b16()], bf + "lookup(b0, lambda x: None)", "TypeError", "can't convert NoneType to float")
    e([b16()], bf + "lookup(b0, lambda x: x, mask=1)", "TypeError", "mask must be of type Bitmap, not int")
    e([B(4, 3, 8)], bf + "lookup(b0, lambda x: x)", "ValueError", "unsupported bitmap depth")
    pal = ["p = displayio.Palette(256)"]
    e([b16()], bf + "false_color(b0, displayio.Palette(255))", "ValueError", "palette length must be 256")
    e([b16()], bf + "false_color(b0, displayio.Palette(257))", "ValueError", "palette length must be 256")
    e([b16()], bf + "false_color(b0, displayio.ColorConverter())", "TypeError",
      "palette must be of type Palette, not ColorConverter")
    e([b16()], bf + "false_color(b0, [0] * 256)", "TypeError", "palette must be of type Palette, not list")
    e([b16()], bf + "false_color(b0, p, mask=p)", "TypeError", "mask must be of type Bitmap, not Palette", pal)
    e([B(4, 3, 8)], bf + "false_color(b0, p)", "ValueError", "unsupported bitmap depth", pal)
    e([b16(), b16(), b16()], bf + "blend(b0, b1, 'c', bytes(4096))", "TypeError", "src2 must be of type Bitmap, not str")
    e([b16(), b16(), b16()], bf + "blend(b0, b1, b2, bytearray(4095))", "TypeError",
      "lookup must be of type callable or ReadableBuffer, not bytearray")
    e([b16(), b16(), b16()], bf + "blend(b0, b1, b2, None)", "TypeError",
      "lookup must be of type callable or ReadableBuffer, not NoneType")
    e([b16(), b16(), b16()], bf + "blend(b0, b1, b2, bytes(4096), mask=1)", "TypeError",
      "mask must be of type Bitmap, not int")
    e([b16(), b16(), b16(5)], bf + "blend(b0, b1, b2, bytes(4096))", "ValueError", "bitmap size and depth must match")
    e([b16(), B(4, 3, 8), b16()], bf + "blend(b0, b1, b2, lambda a, b: a)", "ValueError",
      "bitmap size and depth must match")
    e([B(4, 3, 8), B(4, 3, 8), B(4, 3, 8)], bf + "blend(b0, b1, b2, bytes(4096))", "ValueError",
      "unsupported bitmap depth")
    e([], bf + "blend_precompute(lambda a, b: a, table=bytes(4096))", "TypeError",
      "table must be of type NoneType or WritableBuffer, not bytes")
    e([], bf + "blend_precompute(lambda a, b: a, table=bytearray(100))", "TypeError",
      "table must be of type NoneType or WritableBuffer, not bytearray")
    e([], bf + "blend_precompute(5)", "TypeError", "'int' object isn't callable")
    e([], bf + "blend_precompute(lambda a, b: 'x')", "TypeError", "can't convert str to float")
    return rows


def error_cases():
    cases = []
    for bms, setup, call, kind, text in errors():
        def model(bs, k=kind, t=text):
            raise RefError(k, t)
        cases.append(Case(bms, call, model, setup=setup, note="bad argument"))
    return cases


PRELUDE_EXTRA = ["class SubBitmap(displayio.Bitmap): pass",
                 "class HugeLen:\n        def __len__(self): return 2 ** 40"]


def batches():
    problems = reference_values()
    if problems:
        raise SystemExit("\n".join(problems))
    err = error_cases()
    for c in err:
        c.setup = PRELUDE_EXTRA + c.setup
    return [("worked", worked()), ("errors", err)]
