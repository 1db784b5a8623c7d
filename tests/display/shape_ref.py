"""The rules of vectorio's shapes, stated plainly: which points each shape holds, its bounding
rectangle, where a group's transform puts it on the display, and which areas a moved shape asks to
have redrawn. The shape tests judge the firmware's shapes by these."""


def s16(v):
    """v as a signed 16-bit value."""
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


# ---- which points a shape holds (shape coordinates) --------------------------------------------

def circle_holds(radius, x, y):
    """radius as stored: its low 16 bits, read signed; a negative radius holds nothing."""
    r = s16(radius)
    return r >= 0 and x * x + y * y <= r * r


def circle_area(radius):
    r = s16(radius)
    return s16(-r - 1), s16(-r - 1), s16(r + 1), s16(r + 1)


def rectangle_holds(width, height, x, y):
    return 0 <= x < width and 0 <= y < height


def rectangle_area(width, height):
    return 0, 0, s16(width), s16(height)


def polygon_winding(points, px, py):
    """The winding number of the outline around (px, py): an edge counts when the row py lies in
    its half-open span [min(y1, y2), max(y1, y2)) and the edge crosses that row strictly right of
    px; upward edges (y growing) count +1, downward -1. Exact rational comparison."""
    w = 0
    n = len(points)
    for i in range(n):
        (x1, y1), (x2, y2) = points[i], points[(i + 1) % n]
        if min(y1, y2) <= py < max(y1, y2):
            # crossing at x = x1 + (py - y1) * (x2 - x1) / (y2 - y1), compared with px exactly
            num = x1 * (y2 - y1) + (py - y1) * (x2 - x1)
            den = y2 - y1
            right = num > px * den if den > 0 else num < px * den
            if right:
                w += 1 if y2 > y1 else -1
    return w


def polygon_holds(points, px, py):
    return bool(points) and polygon_winding(points, px, py) != 0


def polygon_area(points):
    if not points:
        return 32767, 32767, -32768, -32768
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


# ---- transforms: shape pixels on the display ---------------------------------------------------

class Transform:
    """A group's placement on the display: origin (x, y), signed steps dx, dy (0 or less: that
    axis is mirrored) and whether the shape's axes are swapped."""

    def __init__(self, x=0, y=0, dx=1, dy=1, transpose_xy=False):
        self.x, self.y, self.dx, self.dy, self.transpose_xy = x, y, dx, dy, transpose_xy


def display_point(t, shape_x, shape_y, sx, sy):
    """Where shape pixel (sx, sy) of a shape at (shape_x, shape_y) lands. Along a positive step it
    lands at origin + offset, along a mirrored one at origin - 1 - offset."""
    if t.transpose_xy:
        ox, oy, ax, ay = t.x + t.dx * shape_y, t.y + t.dy * shape_x, sy, sx
    else:
        ox, oy, ax, ay = t.x + t.dx * shape_x, t.y + t.dy * shape_y, sx, sy
    X = ox + ax if t.dx > 0 else ox - 1 - ax
    Y = oy + ay if t.dy > 0 else oy - 1 - ay
    return X, Y


def screen_area(t, shape_x, shape_y, area):
    """The rectangle (x1, y1, x2, y2), ends exclusive, that a shape area covers on the display."""
    x1, y1, x2, y2 = area
    if x1 >= x2 or y1 >= y2:
        corners = [display_point(t, shape_x, shape_y, x1, y1)]
        return corners[0] + corners[0]
    corners = [display_point(t, shape_x, shape_y, a, b) for a in (x1, x2 - 1) for b in (y1, y2 - 1)]
    xs = [c[0] for c in corners]
    ys = [c[1] for c in corners]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


# ---- the refresh areas of a moved shape --------------------------------------------------------

def size(a):
    return max(0, a[2] - a[0]) * max(0, a[3] - a[1])


def refresh_areas(old, new):
    """The areas a shape moved from old to new (both non-empty) reports, in list order: the
    rectangle spanning both when it wastes no more pixels than the smaller of the two covers,
    else old and new."""
    span = (min(old[0], new[0]), min(old[1], new[1]), max(old[2], new[2]), max(old[3], new[3]))
    inter = (max(old[0], new[0]), max(old[1], new[1]), min(old[2], new[2]), min(old[3], new[3]))
    waste = size(span) - size(old) - size(new) + size(inter)
    if waste <= min(size(old), size(new)):
        return [span]
    return [old, new]
