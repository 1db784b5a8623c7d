"""An independent model of the bitmap tools and filters, in NumPy.

Written from the behaviour the modules promise, not from their code: a bitmap is an array of
values with a dirty rectangle and a read-only flag; every single-precision step is a numpy.float32
operation, every fixed-point step a Python int (so nothing overflows unless the behaviour says it
wraps). Errors are RefError(type name, message).
"""
import math
import struct

import numpy as np

np.seterr(all="ignore")
F = np.float32


class RefError(Exception):
    def __init__(self, kind, message=""):
        super().__init__(kind, message)
        self.kind = kind
        self.message = message


def read_only_error():
    return RefError("RuntimeError", "Read-only")


def box(f):
    """A float as the interpreter holds it in its object word: two mantissa bits replaced by
    copies of the two above them."""
    f = F(f)
    if f != f:
        return F("nan")
    u = struct.unpack("<I", struct.pack("<f", f))[0] & ~3
    u |= (u >> 2) & 3
    return F(struct.unpack("<f", struct.pack("<I", u))[0])


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def round_away(f):
    """Nearest integer of a float32, halves away from zero (as a Python int, or None for NaN/inf)."""
    f = float(f)
    if f != f or f in (math.inf, -math.inf):
        return None
    r = math.floor(abs(f) + 0.5)
    # abs(f) + 0.5 is exact for every float32 below 2^52.
    return r if f >= 0 else -r


def fixed_saturate(v):
    """A rounded or truncated factor as a 32-bit fixed-point value: NaN 0, beyond 32 bits the end."""
    if v is None:
        return 0
    return clamp(v, -(1 << 31), (1 << 31) - 1)


def fixed_round(f):
    f = F(f)
    if f != f:
        return 0
    if f == math.inf:
        return (1 << 31) - 1
    if f == -math.inf:
        return -(1 << 31)
    return fixed_saturate(round_away(f))


def fixed_trunc(f):
    f = F(f)
    if f != f:
        return 0
    if f in (math.inf, -math.inf):
        return (1 << 31) - 1 if f > 0 else -(1 << 31)
    return fixed_saturate(int(float(f)))


# ---- Bitmaps -------------------------------------------------------------------------------------

class Bitmap:
    def __init__(self, w, h, bpv, pix=None, dirty=(0, 0, 0, 0), read_only=False):
        self.w, self.h, self.bpv = w, h, bpv
        self.pix = np.zeros((h, w), dtype=np.int64) if pix is None else np.array(pix, dtype=np.int64).reshape(h, w)
        self.dirty = None if empty(dirty) else tuple(dirty)
        self.read_only = read_only

    def copy(self):
        b = Bitmap(self.w, self.h, self.bpv, self.pix.copy())
        b.dirty, b.read_only = self.dirty, self.read_only
        return b

    @property
    def stride(self):
        return (self.w * self.bpv + 31) // 32

    @property
    def mask(self):
        return 0xFFFFFFFF if self.bpv == 32 else (1 << self.bpv) - 1

    def to_bytes(self):
        row_bytes = self.stride * 4
        out = np.zeros((self.h, row_bytes), dtype=np.uint8)
        p = self.pix.astype(np.uint64)
        if self.bpv < 8:
            per = 8 // self.bpv
            for x in range(self.w):
                shift = (per - 1 - x % per) * self.bpv
                out[:, x // per] |= ((p[:, x] & self.mask) << shift).astype(np.uint8)
        else:
            n = self.bpv // 8
            for k in range(n):
                out[:, k:self.w * n:n] = ((p >> (8 * k)) & 0xFF).astype(np.uint8)
        return out.tobytes()

    @staticmethod
    def from_bytes(w, h, bpv, data):
        b = Bitmap(w, h, bpv)
        rows = np.frombuffer(data, dtype=np.uint8).reshape(h, b.stride * 4).astype(np.int64)
        for x in range(w):
            if bpv < 8:
                per = 8 // bpv
                b.pix[:, x] = (rows[:, x // per] >> ((per - 1 - x % per) * bpv)) & b.mask
            else:
                n = bpv // 8
                b.pix[:, x] = sum(rows[:, x * n + k] << (8 * k) for k in range(n))
        return b

    def inside(self, x, y):
        return 0 <= x < self.w and 0 <= y < self.h

    def get(self, x, y):
        return int(self.pix[y, x]) if self.inside(x, y) else 0

    def put(self, x, y, v):
        """The store's single-pixel write: read-only first, positions outside dropped."""
        if self.read_only:
            raise read_only_error()
        if self.inside(x, y):
            self.pix[y, x] = v & self.mask

    def mark(self, x1, y1, x2, y2):
        """The store's dirty marking: corners ordered, joined, clipped to the bitmap."""
        if self.read_only:
            raise read_only_error()
        a = (min(x1, x2), min(y1, y2), max(x1, x2), max(y1, y2))
        if empty(a):
            u = self.dirty
        elif self.dirty is None:
            u = a
        else:
            d = self.dirty
            u = (min(a[0], d[0]), min(a[1], d[1]), max(a[2], d[2]), max(a[3], d[3]))
        if u is None:
            return
        o = (max(0, u[0]), max(0, u[1]), min(self.w, u[2]), min(self.h, u[3]))
        self.dirty = None if o[0] >= o[2] or o[1] >= o[3] else o

    def mark_all(self):
        self.mark(0, 0, self.w, self.h)


def empty(a):
    return a is None or a[0] == a[2] or a[1] == a[3]


def overlap_as_clipped(w, h, x1, y1, x2, y2):
    """A box clipped to (0, 0, w, h) as an area overlap clips it: x first, y only when x overlaps."""
    x1, x2 = max(x1, 0), min(x2, w)
    if x1 < x2:
        y1, y2 = max(y1, 0), min(y2, h)
    return x1, y1, x2, y2


def in_range(b, value):
    return b.bpv == 32 or 0 <= (value & 0xFFFFFFFF) < (1 << b.bpv)


# ---- Shared checks -------------------------------------------------------------------------------

def validate_int(v, name):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, int):
        return v
    raise RefError("TypeError", "%s must be of type int, not %s" % (name, type_name(v)))


def type_name(v):
    return {type(None): "NoneType", float: "float", str: "str", list: "list", tuple: "tuple"}.get(type(v),
                                                                                                   type(v).__name__)


def validate_range(v, lo, hi, name):
    if not lo <= v <= hi:
        raise RefError("ValueError", "%s must be %d-%d" % (name, lo, hi))
    return v


def coord_range_pair(x1, y1, x2, y2, w, h):
    def axis(start, end, lim, names):
        s = validate_range(validate_int(start, names[0]), 0, lim, names[0])
        if end is None:
            return s, lim
        e = validate_range(validate_int(end, names[1]), s, lim, names[1])
        return s, e
    ax1, ax2 = axis(x1, x2, w, ("x1", "x2"))
    ay1, ay2 = axis(y1, y2, h, ("y1", "y2"))
    return ax1, ay1, ax2, ay2


# ---- Fills ---------------------------------------------------------------------------------------

def replace_color(b, old, new):
    if not in_range(b, old) or not in_range(b, new):
        raise RefError("ValueError", "color out of range")
    old &= 0xFFFFFFFF
    new &= 0xFFFFFFFF
    for x in range(b.w):
        for y in range(b.h):
            if b.get(x, y) == old:
                b.put(x, y, new)


def fill_region(b, x1, y1, x2, y2, value):
    if not in_range(b, value):
        raise RefError("ValueError", "out of range of target")
    x1, y1, x2, y2 = coord_range_pair(x1, y1, x2, y2, b.w, b.h)
    b.mark(x1, y1, x2, y2)
    for x in range(x1, x2):
        for y in range(y1, y2):
            b.put(x, y, value)


START_PIXEL = 2147483647


def boundary_fill(b, x, y, fill, replaced=START_PIXEL):
    if not in_range(b, fill):
        raise RefError("ValueError", "value out of range of target")
    if replaced != START_PIXEL and not in_range(b, replaced):
        raise RefError("ValueError", "background value out of range of target")
    if not (0 <= x < b.w) or not (0 <= y < b.h):
        raise RefError("ValueError", "out of range of target")
    fill &= 0xFFFFFFFF
    replaced = b.get(x, y) if replaced == START_PIXEL else replaced & 0xFFFFFFFF
    if fill == replaced:
        return
    queue = [(x, y)]
    minx = maxx = x
    miny = maxy = y
    head = 0
    while head < len(queue):
        px, py = queue[head]
        head += 1
        if b.get(px, py) != replaced:
            continue
        minx, maxx, miny, maxy = min(minx, px), max(maxx, px), min(miny, py), max(maxy, py)
        b.put(px, py, fill)
        if py > 0:
            queue.append((px, py - 1))
        if px > 0:
            queue.append((px - 1, py))
        if px + 1 < b.w:
            queue.append((px + 1, py))
        if py + 1 < b.h:
            queue.append((px, py + 1))
    b.mark(minx, miny, maxx + 1, maxy + 1)


# ---- Lines, polygons, circles --------------------------------------------------------------------

def line_pixels(b, x0, y0, x1, y1):
    """The points the stepper writes, in order (before the store drops those off the bitmap)."""
    if x0 == x1 or y0 == y1:
        vertical = x0 == x1
        lo, hi = (y0, y1) if vertical else (x0, x1)
        lo, hi = min(lo, hi), max(lo, hi)
        lo = max(lo, 0)
        hi = min(hi, (b.h if vertical else b.w) - 1)
        return [(x0, i) if vertical else (i, y0) for i in range(lo, hi + 1)]
    steep = abs(y1 - y0) > abs(x1 - x0)
    if steep:
        x0, y0, x1, y1 = y0, x0, y1, x1
    if x0 > x1:
        x0, x1, y0, y1 = x1, x0, y1, y0
    dx = x1 - x0
    dy = abs(y1 - y0)
    err = dx // 2
    ystep = 1 if y0 < y1 else -1
    y = y0
    out = []
    for x in range(x0, x1 + 1):
        out.append((y, x) if steep else (x, y))
        err -= dy
        if err < 0:
            y += ystep
            err += dx
    return out


def mark_box(b, x1, y1, x2, y2):
    b.mark(*overlap_as_clipped(b.w, b.h, x1, y1, x2, y2))


def draw_line(b, x1, y1, x2, y2, value):
    if not in_range(b, value):
        raise RefError("ValueError", "out of range of target")
    x0, y0, x1, y1 = s16(x1), s16(y1), s16(x2), s16(y2)
    mark_box(b, min(x0, x1), min(y0, y1), max(x0, x1) + 1, max(y0, y1) + 1)
    for p in line_pixels(b, x0, y0, x1, y1):
        b.put(p[0], p[1], value)


ELEMENT_SIZE = {"b": 1, "B": 1, "x": 1, "h": 2, "H": 2, "e": 2, "i": 4, "I": 4, "l": 4, "L": 4, "f": 4,
                "q": 8, "Q": 8, "d": 8}


def element(data, i, size):
    """Element i as the polygon reads it: signed, by its size alone; of 8 bytes the low 32 bits."""
    fmt = {1: "<b", 2: "<h", 4: "<i", 8: "<i"}[size]
    return struct.unpack_from(fmt, data, i * size)[0]


def draw_polygon(b, xs, xcode, ys, ycode, value, close=True):
    """xs, ys: the buffers' bytes; xcode, ycode: their typecodes (None for a bytearray)."""
    xsize = ELEMENT_SIZE[xcode or "B"]
    ysize = ELEMENT_SIZE[ycode or "B"]
    if xsize != ysize:
        raise RefError("ValueError", "Coordinate arrays types have different sizes")
    n = len(xs) // xsize
    if n != len(ys) // ysize:
        raise RefError("ValueError", "Coordinate arrays have different lengths")
    if not in_range(b, value):
        raise RefError("ValueError", "out of range of target")
    if n == 0:
        return
    x0, y0 = s16(element(xs, 0, xsize)), s16(element(ys, 0, xsize))
    xmin = xmax = xprev = x0
    ymin = ymax = yprev = y0
    for i in range(1, n):
        x, y = s16(element(xs, i, xsize)), s16(element(ys, i, xsize))
        for p in line_pixels(b, xprev, yprev, x, y):
            b.put(p[0], p[1], value)
        xmin, xmax, ymin, ymax = min(xmin, x), max(xmax, x), min(ymin, y), max(ymax, y)
        xprev, yprev = x, y
    if close:
        for p in line_pixels(b, xprev, yprev, x0, y0):
            b.put(p[0], p[1], value)
    mark_box(b, xmin, ymin, xmax + 1, ymax + 1)


def circle_pixels(x, y, r):
    xb, yb, d = 0, r, 3 - 2 * r
    out = []
    while xb <= yb:
        out += [(x + xb, y + yb), (x - xb, y - yb), (x - xb, y + yb), (x + xb, y - yb),
                (x + yb, y + xb), (x - yb, y + xb), (x - yb, y - xb), (x + yb, y - xb)]
        if d <= 0:
            d += 4 * xb + 6
        else:
            d += 4 * (xb - yb) + 10
            yb -= 1
        xb += 1
    return out


def draw_circle(b, x, y, radius, value):
    if not in_range(b, value):
        raise RefError("ValueError", "out of range of target")
    x, y, radius = s16(x), s16(y), s16(radius)
    validate_range(x, 0, b.w, "x")
    validate_range(y, 0, b.h, "y")
    if radius < 0:
        raise RefError("ValueError", "radius must be >= 0")
    mark_box(b, x - radius, y - radius, x + radius + 1, y + radius + 1)
    for p in circle_pixels(x, y, radius):
        b.put(p[0], p[1], value)


# ---- Blit ----------------------------------------------------------------------------------------

def blit(dest, src, x, y, x1=0, y1=0, x2=None, y2=None, skip_source_index=None, skip_dest_index=None):
    validate_range(x, 0, dest.w, "x")
    validate_range(y, 0, dest.h, "y")
    x1, y1, x2, y2 = coord_range_pair(x1, y1, x2, y2, src.w, src.h)
    if dest.bpv < src.bpv:
        raise RefError("ValueError", "source palette too large")
    blit_work(dest, src, x, y, x1, y1, x2, y2,
              None if skip_source_index is None else skip_source_index & 0xFFFFFFFF,
              None if skip_dest_index is None else skip_dest_index & 0xFFFFFFFF)


def blit_work(dest, src, x, y, x1, y1, x2, y2, skip_source, skip_dest):
    if dest.read_only:
        raise read_only_error()
    cols, rows = x2 - x1, y2 - y1
    dest.mark(x, y, min(x + cols, dest.w), min(y + rows, dest.h))
    # Same result as a copy from a snapshot of the source rectangle.
    snap = src.pix.copy() if src is dest else src.pix
    for i in range(cols):
        xs, xd = x1 + i, x + i
        if not 0 <= xd < dest.w:
            continue
        for j in range(rows):
            ys, yd = y1 + j, y + j
            if not 0 <= yd < dest.h:
                continue
            v = int(snap[ys, xs]) if 0 <= xs < src.w and 0 <= ys < src.h else 0
            if skip_dest is not None and dest.get(xd, yd) == skip_dest:
                continue
            if skip_source is not None and v == skip_source:
                continue
            dest.put(xd, yd, v)


# ---- Rotozoom ------------------------------------------------------------------------------------

def rotozoom(dest, src, ox=None, oy=None, dest_clip0=None, dest_clip1=None, px=None, py=None,
             source_clip0=None, source_clip1=None, angle=None, scale=None, skip_index=None):
    if dest.bpv < src.bpv:
        raise RefError("ValueError", "source palette too large")
    ox = dest.w // 2 if ox is None else s16(ox)
    oy = dest.h // 2 if oy is None else s16(oy)
    px = src.w // 2 if px is None else s16(px)
    py = src.h // 2 if py is None else s16(py)

    def clip_region(bm, c0, c1):
        a = (0, 0) if c0 is None else (s16(c0[0]), s16(c0[1]))
        b = (bm.w, bm.h) if c1 is None else (s16(c1[0]), s16(c1[1]))
        x0, x1 = min(a[0], b[0]), max(a[0], b[0])
        y0, y1 = min(a[1], b[1]), max(a[1], b[1])
        return (clamp(x0, 0, bm.w), clamp(y0, 0, bm.h)), (clamp(x1, 0, bm.w), clamp(y1, 0, bm.h))

    dc0, dc1 = clip_region(dest, dest_clip0, dest_clip1)
    sc0, sc1 = clip_region(src, source_clip0, source_clip1)
    angle = F(0.0) if angle is None else box(angle)
    scale = F(1.0) if scale is None else box(scale)
    if scale < F(0.0):
        scale = F(1.0)
    skip = None if skip_index is None else skip_index & 0xFFFFFFFF

    c = F(math.cos(float(angle)))
    s = F(math.sin(float(angle)))
    k = scale
    fox, foy, fpx, fpy = F(ox), F(oy), F(px), F(py)
    wpx, hpy = F(src.w - px), F(src.h - py)
    corners = [
        (fox + ((fpx * -c) * k + (fpy * s) * k), foy + ((fpx * -s) * k - (fpy * c) * k)),
        (fox + ((wpx * c) * k + (fpy * s) * k), foy + ((wpx * s) * k - (fpy * c) * k)),
        (fox + ((wpx * c) * k - (hpy * s) * k), foy + ((wpx * s) * k + (hpy * c) * k)),
        (fox + ((fpx * -c) * k - (hpy * s) * k), foy + ((fpx * -s) * k + (hpy * c) * k)),
    ]
    # The box starts inverted at the clip and widens by each corner truncated toward zero; the
    # truncation is exact here (no 16-bit narrowing), which the clip then bounds.
    minx, miny, maxx, maxy = dc1[0], dc1[1], dc0[0], dc0[1]

    def trunc(f):
        return int(float(f)) if not math.isinf(f) else (1 << 40 if f > 0 else -(1 << 40))
    for dx, dy in corners:
        if dx == dx:
            minx, maxx = min(minx, trunc(dx)), max(maxx, trunc(dx))
        if dy == dy:
            miny, maxy = min(miny, trunc(dy)), max(maxy, trunc(dy))
    minx = max(minx, dc0[0])
    maxx = dc1[0] - 1 if maxx >= dc1[0] else maxx
    miny = max(miny, dc0[1])
    maxy = dc1[1] - 1 if maxy >= dc1[1] else maxy

    dvCol = c / k
    duCol = s / k
    duRow = dvCol
    dvRow = -duCol
    startu = fpx - (fox * dvCol + foy * duCol)
    startv = fpy - (fox * dvRow + foy * duRow)
    rowu = F(miny) * duCol + startu
    rowv = F(miny) * dvCol + startv
    dest.mark(minx, miny, maxx + 1, maxy + 1)
    c0u, c1u, c0v, c1v = F(sc0[0]), F(sc1[0]), F(sc0[1]), F(sc1[1])
    for y in range(miny, maxy + 1):
        u = F(minx) * duRow + rowu
        v = F(minx) * dvRow + rowv
        for x in range(minx, maxx + 1):
            if u >= c0u and u < c1u and v >= c0v and v < c1v:
                value = src.get(int(float(u)), int(float(v)))
                if skip is None or value != skip:
                    dest.put(x, y, value)
            u = u + duRow
            v = v + dvRow
        rowu = rowu + duCol
        rowv = rowv + dvCol


# ---- Array blit and stream read ------------------------------------------------------------------

def arrayblit(b, data, typecode, x1=0, y1=0, x2=None, y2=None, skip_index=None):
    """data: the buffer's bytes; typecode: its typecode (None for a bytearray, 'B' for bytes)."""
    x1, y1, x2, y2 = coord_range_pair(x1, y1, x2, y2, b.w, b.h)
    size = ELEMENT_SIZE[typecode or "B"]
    if len(data) // size < (x2 - x1) * (y2 - y1):
        raise RefError("IndexError", "index out of range")
    skip = None if skip_index is None else skip_index & 0xFFFFFFFF
    pos = 0
    for y in range(y1, y2):
        for x in range(x1, x2):
            if size == 2:
                e = data[pos] | data[pos + 1] << 8
                pos += 2
            elif size == 4:
                e = struct.unpack_from("<I", data, pos)[0]
                pos += 4
            else:
                e = data[pos]
                pos += 1
            if skip is not None and e == skip:
                continue
            b.put(x, y, e & b.mask)
    b.mark(x1, y1, x2, y2)


def readinto(b, stream, bits_per_pixel, element_size=1, reverse_pixels_in_element=False,
             swap_bytes_in_element=False, reverse_rows=False, fail_at=None):
    """stream: the bytes the stream holds; fail_at: the offset at which a read fails (EIO)."""
    if element_size not in (1, 2, 4):
        raise RefError("ValueError", "invalid element_size %d, must be, 1, 2, or 4" % element_size)
    if bits_per_pixel not in (1, 2, 4, 8, 16, 24, 32):
        raise RefError("ValueError", "invalid bits_per_pixel %d, must be, 1, 2, 4, 8, 16, 24, or 32" % bits_per_pixel)
    if bits_per_pixel == 24 and element_size != 1:
        raise RefError("ValueError", "invalid element size %d for bits_per_pixel %d\n" % (element_size, bits_per_pixel))
    if b.read_only:
        raise read_only_error()
    ebits = element_size * 8
    rowsize = element_size * ((b.w * bits_per_pixel + ebits - 1) // ebits)
    b.mark_all()
    pos = 0
    for y in range(b.h):
        y_draw = b.h - 1 - y if reverse_rows else y
        if fail_at is not None and pos <= fail_at < pos + rowsize:
            raise RefError("OSError", "[Errno 5] Input/output error")
        if pos + rowsize > len(stream):
            raise RefError("EOFError", "")
        row = bytearray(stream[pos:pos + rowsize])
        pos += rowsize
        if swap_bytes_in_element and element_size > 1:
            for i in range(0, rowsize, element_size):
                row[i:i + element_size] = row[i:i + element_size][::-1]
        for x in range(b.w):
            if bits_per_pixel < 8:
                per = 8 // bits_per_pixel
                slot = x % per
                shift = bits_per_pixel * (per - 1 - slot if reverse_pixels_in_element else slot)
                v = (row[x // per] >> shift) & ((1 << bits_per_pixel) - 1)
            elif bits_per_pixel == 8:
                v = row[x]
            elif bits_per_pixel == 16:
                v = row[2 * x] | row[2 * x + 1] << 8
            elif bits_per_pixel == 24:
                v = row[3 * x] << 16 | row[3 * x + 1] << 8 | row[3 * x + 2]
            else:
                v = struct.unpack_from("<I", row, 4 * x)[0]
            b.put(x, y_draw, v & b.mask)


# ---- Alpha blending ------------------------------------------------------------------------------

COLORSPACES = {"RGB888": 0, "RGB565": 1, "RGB555": 2, "RGB565_SWAPPED": 3, "RGB555_SWAPPED": 4, "BGR565": 5,
               "BGR555": 6, "BGR565_SWAPPED": 7, "BGR555_SWAPPED": 8, "L8": 9}
SPACE_DEPTH = {"RGB565": 16, "RGB565_SWAPPED": 16, "BGR565": 16, "BGR565_SWAPPED": 16, "L8": 8}


def swap16(v):
    return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF)


def alphablend(dest, s1, s2, colorspace, factor_1=None, factor_2=None, blendmode="Normal",
               skip_source1_index=None, skip_source2_index=None, mask=None):
    f1 = F(0.5) if factor_1 is None else box(factor_1)
    f2 = F(1.0) - f1 if factor_2 is None else box(factor_2)
    for s in (s1, s2):
        if (dest.w, dest.h, dest.bpv) != (s.w, s.h, s.bpv):
            raise RefError("ValueError", "Bitmap size and bits per value must match")
    depth = SPACE_DEPTH.get(colorspace)
    if depth is None:
        raise RefError("ValueError", "Unsupported colorspace")
    if dest.bpv != depth:
        raise RefError("ValueError", "For RGB colorspaces, input bitmap must have 16 bits per pixel" if depth == 16
                       else "For L8 colorspace, input bitmap must have 8 bits per pixel")
    skip1 = None if skip_source1_index is None else skip_source1_index & 0xFFFFFFFF
    skip2 = None if skip_source2_index is None else skip_source2_index & 0xFFFFFFFF
    if mask is not None:
        if (mask.w, mask.h) != (dest.w, dest.h):
            raise RefError("ValueError", "Mask bitmap size must match the other bitmaps")
        if mask.bpv != 8:
            raise RefError("ValueError", "Mask bitmap must have 8 bits per pixel")
    dest.mark_all()
    if1b = fixed_trunc(f1 * F(256.0))
    if2b = fixed_trunc(f2 * F(256.0))
    screen = blendmode == "Screen"
    swap = colorspace in ("RGB565_SWAPPED", "BGR565_SWAPPED")
    l8 = colorspace == "L8"
    out = dest.pix.copy()
    for y in range(dest.h):
        for x in range(dest.w):
            if1, if2 = if1b, if2b
            use2 = True
            if mask is not None:
                m = int(mask.pix[y, x])
                if2 = trunc_div(m * if2b + 127, 255)
                use2 = m != 0
            a, b = int(s1.pix[y, x]), int(s2.pix[y, x])
            if l8:
                use1 = skip1 is None or a != (skip1 & 0xFF)
                use2 = use2 and (skip2 is None or b != (skip2 & 0xFF))
                if use1 and use2:
                    sda, sca = if1 * a, if2 * b
                    blend = sca + sda - trunc_div(sca * sda, 65536) if screen else sca + trunc_div((256 - if2) * sda, 256)
                    denom = if1 + if2 - trunc_div(if1 * if2, 256)
                    out[y, x] = clamp(trunc_div(blend, denom) if denom > 0 else 0, 0, 255)
                elif use1:
                    out[y, x] = clamp(trunc_div(a * if1, 256), 0, 255)
                elif use2:
                    out[y, x] = clamp(trunc_div(b * if2, 256), 0, 255)
                continue
            p1, p2 = (swap16(a), swap16(b)) if swap else (a, b)
            use1 = skip1 is None or p1 != skip1
            use2 = use2 and (skip2 is None or p2 != skip2)
            if use1 and use2:
                ifb = if1 + if2 - trunc_div(if1 * if2, 256)
                if ifb <= 0:
                    continue
                c1 = ((p1 & 0xF800) >> 8, (p1 & 0x07E0) >> 3, (p1 & 0x001F) << 3)
                c2 = ((p2 & 0xF800) >> 8, (p2 & 0x07E0) >> 3, (p2 & 0x001F) << 3)
                q = []
                for i in range(3):
                    d, s = if1 * c1[i], if2 * c2[i]
                    blend = s + d - trunc_div(s * d, 65536) if screen else s + trunc_div((256 - if2) * d, 256)
                    q.append(clamp(trunc_div(blend, ifb), 0, 255))
                r = ((q[0] >> 3) << 11) | ((q[1] >> 2) << 5) | (q[2] >> 3)
            elif use1 or use2:
                v, fac = (p1, if1) if use1 else (p2, if2)
                r = 0
                for fm in (0xF800, 0x07E0, 0x001F):
                    r |= clamp(trunc_div((v & fm) * fac, 256), 0, fm) & fm
            else:
                continue
            out[y, x] = swap16(r) if swap else r
    dest.pix = out


# ---- Dithering -----------------------------------------------------------------------------------

DITHER = {
    "Atkinson": (2, 32, [(2, 0, 32), (-1, 1, 32), (0, 1, 32), (0, 2, 32)]),
    "FloydStenberg": (1, 112, [(-1, 1, 48), (0, 1, 80), (1, 1, 16)]),
}


def luminance_row(src, y, colorspace):
    if src.bpv == 8:
        return [int(v) for v in src.pix[y]]
    out = []
    for v in src.pix[y]:
        v = int(v)
        if colorspace in ("RGB565_SWAPPED", "BGR565_SWAPPED"):
            v = swap16(v)
        r, g, b = (v >> 8) & 0xF8, (v >> 3) & 0xFC, (v << 3) & 0xFF
        if colorspace in ("BGR565", "BGR565_SWAPPED"):
            r, b = b, r
        out.append((78 * r + 154 * g + 29 * b) // 256)
    return out


def dither(dest, src, colorspace, algorithm="Atkinson"):
    if (src.w, src.h) != (dest.w, dest.h):
        raise RefError("TypeError", "bitmap sizes must match")
    if dest.bpv not in (16, 1):
        raise RefError("TypeError", "dest_bitmap must have 1 or 16 bits per value")
    depth = SPACE_DEPTH.get(colorspace)
    if depth is None:
        raise RefError("TypeError", "unsupported colorspace for dither")
    if src.bpv != depth:
        raise RefError("TypeError", "source_bitmap must have value_count of 65536" if depth == 16
                       else "source_bitmap must have 8 bits per value for L8")
    if dest.read_only:
        raise read_only_error()
    mx, carry, terms = DITHER[algorithm]
    w, h = dest.w, dest.h
    # Rows of cells with mx spare cells on each side; the source is read ahead of the output, so
    # a copy of it serves when source and destination are one bitmap.
    source = src.copy()
    rows = [[0] * (w + 2 * mx) for _ in range(3)]
    for i in range(3):
        if i < h:
            rows[i][mx:mx + w] = luminance_row(source, i, colorspace)
    err = 0
    out = np.zeros((h, w), dtype=np.int64)
    for y in range(h):
        forward = y % 2 == 0
        for i in range(w):
            x = i if forward else w - 1 - i
            value = s16(rows[0][mx + x] + err)
            flag = value > 127
            out[y, x] = flag
            err = s16(value - 255 if flag else value)
            for dx, dy, dl in terms:
                j = mx + (x + dx if forward else x - dx)
                rows[dy][j] = s16(rows[dy][j] + trunc_div(err * dl, 256))
            err = s16(trunc_div(err * carry, 256))
        rows = rows[1:] + [rows[0]]
        if y + 3 < h:
            rows[2] = [0] * mx + luminance_row(source, y + 3, colorspace) + [0] * mx
    dest.pix = out * (0xFFFF if dest.bpv == 16 else 1)
    dest.mark_all()


# ---- Filters -------------------------------------------------------------------------------------

def r5(c): return (c >> 11) & 0x1F
def g6(c): return (c >> 5) & 0x3F
def b5(c): return c & 0x1F


def r8(c):
    t = (c >> 8) & 0xF8
    return t | (t >> 5)


def g8(c):
    t = (c >> 3) & 0xFC
    return t | (t >> 6)


def b8(c):
    t = (c << 3) & 0xFF
    return t | (t >> 5)


def luma(c): return (38 * r8(c) + 75 * g8(c) + 15 * b8(c)) >> 7
def chroma_u(c): return (-21 * r8(c) - 43 * g8(c) + 64 * b8(c)) >> 7
def chroma_v(c): return (64 * r8(c) - 54 * g8(c) - 10 * b8(c)) >> 7


def yuv_to_rgb(y, u, v):
    r = clamp(y + ((v * 91881) >> 16), 0, 255)
    g = clamp(y - ((u * 22554 + v * 46802) >> 16), 0, 255)
    b = clamp(y + ((u * 116130) >> 16), 0, 255)
    return ((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | (b >> 3)


def check_target(b):
    if b.bpv != 16:
        raise RefError("ValueError", "unsupported bitmap depth")


def masked(mask, x, y):
    return mask is not None and mask.get(x, y) != 0


def colour(b, x, y):
    return swap16(int(b.pix[y, x]))


def morph(b, weights, mul=None, add=0, threshold=False, offset=0, invert=False, mask=None):
    bf = box(add)
    n = len(weights)
    sq = int(float(np.sqrt(F(n))))
    if sq % 2 == 0 or sq * sq != n:
        raise RefError("ValueError", "weights must be a sequence with an odd square number of elements (usually 9 or 25)")
    total = sum(weights)
    if mul is not None:
        m = box(mul)
    else:
        m = F(1.0) / F(total) if total != 0 else F(1.0)
    ksize = sq // 2
    m_int = fixed_round(F(65536.0) * m)
    b_int = fixed_round(F(4128768.0) * bf)
    check_target(b)
    src = b.pix.copy()
    out = b.pix.copy()
    w, h = b.w, b.h

    def scale(acc, add_, top):
        return clamp((acc * m_int + add_) >> 16, 0, top)
    for y in range(h):
        for x in range(w):
            if masked(mask, x, y):
                continue
            ra = ga = ba = 0
            i = 0
            for j in range(-ksize, ksize + 1):
                yy = clamp(y + j, 0, h - 1)
                for k in range(-ksize, ksize + 1):
                    c = swap16(int(src[yy, clamp(x + k, 0, w - 1)]))
                    ra += weights[i] * r5(c)
                    ga += weights[i] * g6(c)
                    ba += weights[i] * b5(c)
                    i += 1
            pixel = (scale(ra, b_int, 31) << 11) | (scale(ga, 2 * b_int, 63) << 5) | scale(ba, b_int, 31)
            if threshold:
                t = luma(pixel) - offset
                o = luma(swap16(int(src[y, x])))
                pixel = 0xFFFF if (o > t) != invert else 0
            out[y, x] = swap16(pixel)
    b.pix = out


MIX_SCALE = [65536, 32768, 65536, 2031585, 131072, 65536, 131072, 4128705, 65536, 32768, 65536, 2031585]


def mix_weights(kind, items):
    w = [F(0.0)] * 12
    items = [box(v) for v in items]
    if kind == "ChannelScale":
        w[0], w[5], w[10] = items
    elif kind == "ChannelScaleOffset":
        w[0], w[5], w[10], w[3], w[7], w[11] = items
    elif kind == "ChannelMixer":
        for i in range(9):
            w[i + i // 3] = items[i]
    else:
        w = items
    return w


def mix(b, kind, items, mask=None):
    weights = mix_weights(kind, items)
    wt = [fixed_round(weights[i] * F(MIX_SCALE[i])) for i in range(12)]
    check_target(b)
    for y in range(b.h):
        for x in range(b.w):
            if masked(mask, x, y):
                continue
            c = colour(b, x, y)
            ch = (r5(c), g6(c), b5(c))
            out = [clamp((wt[4 * k] * ch[0] + wt[4 * k + 1] * ch[1] + wt[4 * k + 2] * ch[2] + wt[4 * k + 3]) >> 16,
                         0, top) for k, top in ((0, 31), (1, 63), (2, 31))]
            b.pix[y, x] = swap16((out[0] << 11) | (out[1] << 5) | out[2])


def solarize(b, threshold=0.5, mask=None):
    ti = fixed_round(F(256.0) * box(threshold))
    check_target(b)
    for y in range(b.h):
        for x in range(b.w):
            if masked(mask, x, y):
                continue
            c = colour(b, x, y)
            yy = luma(c)
            if yy <= ti:
                continue
            b.pix[y, x] = swap16(yuv_to_rgb(clamp(2 * ti - yy, 0, 255), chroma_u(c), chroma_v(c)))


def scaled_lut(maxval, func, i):
    x = box(F(i) / F(maxval))
    r = func(x)
    p = F(maxval) * box(r)
    rv = round_away(p)
    if rv is None or not -(1 << 31) <= rv < (1 << 31):
        return -(1 << 31)
    return rv


def lookup_table(funcs):
    """funcs: one function, or a tuple of three (red, green, blue); each receives the float the
    interpreter would pass and answers the result as the interpreter would compute it."""
    fr, fg, fb = funcs if isinstance(funcs, tuple) else (funcs, funcs, funcs)
    r, b = [], []
    for i in range(32):
        r.append(scaled_lut(31, fr, i) & 0xFF)
        b.append(r[-1] if fb is fr else scaled_lut(31, fb, i) & 0xFF)
    g = [scaled_lut(63, fg, i) & 0xFF for i in range(64)]
    return r, g, b


def lookup(b, funcs, mask=None):
    r, g, bl = lookup_table(funcs)
    check_target(b)
    for y in range(b.h):
        for x in range(b.w):
            if masked(mask, x, y):
                continue
            c = colour(b, x, y)
            b.pix[y, x] = swap16(((r[r5(c)] << 11) | (g[g6(c)] << 5) | bl[b5(c)]) & 0xFFFF)


def false_color(b, palette, mask=None):
    """palette: 256 RGB888 colours."""
    table = [((c >> 16 << 8) & 0xF800) | ((((c >> 8) & 0xFF) << 3) & 0x07E0) | ((c & 0xFF) >> 3) for c in palette]
    check_target(b)
    for y in range(b.h):
        for x in range(b.w):
            if not masked(mask, x, y):
                b.pix[y, x] = swap16(table[luma(colour(b, x, y))])


def blend_precompute(fun):
    c = F(1.0) / F(63.0)
    table = bytearray(4096)
    for i in range(64):
        fi = box(F(i) * c)
        for j in range(64):
            fj = box(F(j) * c)
            r = box(fun(fi, fj))
            if r > F(1.0):
                e = 63
            elif r >= F(0.0):
                e = round_away(F(63.0) * r)
            else:
                e = 0
            table[i * 64 + j] = e
    return bytes(table)


def blend(dest, src1, src2, table, mask=None):
    for s in (src1, src2):
        if (dest.w, dest.h, dest.bpv) != (s.w, s.h, s.bpv):
            raise RefError("ValueError", "bitmap size and depth must match")
    check_target(dest)
    a, bb = src1.pix.copy(), src2.pix.copy()

    def widen(v):
        return (v << 1) | (v & 1)
    for y in range(dest.h):
        for x in range(dest.w):
            p1 = swap16(int(a[y, x]))
            if masked(mask, x, y):
                dest.pix[y, x] = swap16(p1)
                continue
            p2 = swap16(int(bb[y, x]))
            r = table[widen(r5(p1)) * 64 + widen(r5(p2))] >> 1
            g = table[g6(p1) * 64 + g6(p2)]
            b = table[widen(b5(p1)) * 64 + widen(b5(p2))] >> 1
            dest.pix[y, x] = swap16(((r << 11) | (g << 5) | b) & 0xFFFF)
