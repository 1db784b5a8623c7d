#!/usr/bin/env python3
"""vectorio's shapes under pyrun, or on the test board, judged by the plain rules of shape_ref.py.

Containment: contains() over each shape's bounding box and a margin, for a table of circles,
rectangles and outlines (sampled rows and columns where the box is too large to walk), must equal
the rules. Frames: scenes of shapes, tile grids and nested, scaled groups on a MemoryDisplay of
every rotation (so mirrored and transposed transforms), with transparent palette entries and
converters, changed between refreshes; the model draws each final scene logically with the rules
and Pillow turns it to the display's rotation and packing. Frames must match byte for byte;
mismatches are saved as PNG files.

    shape_oracle.py PYRUN|board:FIRMWARE OUT_DIR [--seeds N] [--first SEED]

Exit 77 when Pillow is missing."""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import render_oracle as ro  # noqa: E402  (exits 77 without Pillow)
import shape_ref as ref  # noqa: E402
from PIL import Image  # noqa: E402

# ---- containment -------------------------------------------------------------------------------

STAR = [(10, 0), (16, 20), (0, 7), (20, 7), (4, 20)]
CONTAINS_CASES = [
    # (name, constructor, changes after construction, position, kind, geometry)
    ('circle_r0', 'Circle(pixel_shader=p, radius=1, x=3, y=-4)', 'radius = 0', 'circle', 0),
    ('circle_r1', 'Circle(pixel_shader=p, radius=1)', '', 'circle', 1),
    ('circle_r2', 'Circle(pixel_shader=p, radius=2, x=-5, y=7)', '', 'circle', 2),
    ('circle_r5', 'Circle(pixel_shader=p, radius=5)', '', 'circle', 5),
    ('circle_r37', 'Circle(pixel_shader=p, radius=37, x=100, y=-100)', '', 'circle', 37),
    ('circle_minus7', 'Circle(pixel_shader=p, radius=3)', 'radius = -7', 'circle', 7),
    ('circle_r32768', 'Circle(pixel_shader=p, radius=32768)', '', 'circle', 32768),
    ('rect_1x1', 'Rectangle(pixel_shader=p, width=1, height=1, x=2, y=2)', '', 'rect', (1, 1)),
    ('rect_3x2', 'Rectangle(pixel_shader=p, width=3, height=2, x=-1, y=0)', '', 'rect', (3, 2)),
    ('rect_w0', 'Rectangle(pixel_shader=p, width=4, height=3)', 'width = 0', 'rect', (0, 3)),
    ('triangle', 'Polygon(pixel_shader=p, points=%r)', '', 'poly', [(0, 0), (4, 0), (0, 4)]),
    ('square_cw', 'Polygon(pixel_shader=p, points=%r, x=1, y=1)', '', 'poly', [(0, 0), (10, 0), (10, 10), (0, 10)]),
    ('square_ccw', 'Polygon(pixel_shader=p, points=%r)', '', 'poly', [(0, 10), (10, 10), (10, 0), (0, 0)]),
    ('star', 'Polygon(pixel_shader=p, points=%r, x=-3)', '', 'poly', STAR),
    ('collinear', 'Polygon(pixel_shader=p, points=%r)', '', 'poly', [(0, 0), (5, 5), (10, 10)]),
    ('repeated', 'Polygon(pixel_shader=p, points=%r)', '', 'poly', [(0, 0), (0, 0), (6, 0), (6, 6), (6, 6), (0, 6)]),
    ('concave', 'Polygon(pixel_shader=p, points=%r, y=2)', '', 'poly',
     [(0, 0), (12, 0), (12, 9), (8, 9), (8, 3), (4, 3), (4, 9), (0, 9)]),
    ('slanted', 'Polygon(pixel_shader=p, points=%r)', '', 'poly', [(-7, 3), (9, -5), (2, 11), (-3, 1)]),
    ('far_corners', 'Polygon(pixel_shader=p, points=%r)', '', 'poly',
     [(-32767, -32767), (32767, -32760), (32760, 32767), (-32760, 32700)]),
    ('far_sliver', 'Polygon(pixel_shader=p, points=%r)', '', 'poly', [(-32768, 0), (32767, 1), (32767, 3)]),
]


def case_position(ctor):
    x = y = 0
    for part in ctor.replace(')', '').split(','):
        part = part.strip()
        if part.startswith('x='):
            x = int(part[2:])
        elif part.startswith('y='):
            y = int(part[2:])
    return x, y


def ref_holds(kind, geometry, sx, sy):
    if kind == 'circle':
        return ref.circle_holds(geometry, sx, sy)
    if kind == 'rect':
        return ref.rectangle_holds(geometry[0], geometry[1], sx, sy)
    return ref.polygon_holds(geometry, sx, sy)


def ref_area(kind, geometry):
    if kind == 'circle':
        return ref.circle_area(geometry)
    if kind == 'rect':
        return ref.rectangle_area(*geometry)
    return ref.polygon_area(geometry)


def axis_samples(lo, hi, special, rng):
    """Every value of lo..hi-1 when few, else the values next to the special ones and a spread."""
    lo, hi = max(lo, -32768), min(hi, 32768)
    if hi - lo <= 80:
        return list(range(lo, hi))
    picks = {lo, hi - 1, 0}
    for s in special:
        picks.update(range(s - 2, s + 3))
    picks.update(rng.randrange(lo, hi) for _ in range(40))
    return sorted(v for v in picks if lo <= v < hi)


def contains_cases():
    rng = random.Random(26)
    out = []
    for name, ctor, change, kind, geometry in CONTAINS_CASES:
        if '%r' in ctor:
            ctor = ctor % (geometry,)
        ox, oy = case_position(ctor)
        a = ref_area(kind, geometry)
        xs_special = [v for pt in geometry for v in pt[:1]] if kind == 'poly' else []
        ys_special = [v for pt in geometry for v in pt[1:]] if kind == 'poly' else []
        lo_x, lo_y, hi_x, hi_y = min(a[0], a[2]), min(a[1], a[3]), max(a[0], a[2]), max(a[1], a[3])
        xs = axis_samples(ox + lo_x - 2, ox + hi_x + 3, [ox + v for v in xs_special], rng)
        ys = axis_samples(oy + lo_y - 2, oy + hi_y + 3, [oy + v for v in ys_special], rng)
        want = '/'.join(''.join('1' if ref_holds(kind, geometry, x - ox, y - oy) else '0' for x in xs) for y in ys)
        out.append((name, ctor, change, xs, ys, want))
    return out


def contains_program(cases):
    lines = ['import displayio', 'import vectorio', 'from vectorio import Circle, Rectangle, Polygon',
             'p = displayio.Palette(2)', '',
             'def rows(s, xs, ys):',
             "    return '/'.join(''.join('1' if s.contains(x, y) else '0' for x in xs) for y in ys)", '']
    for name, ctor, change, xs, ys, _ in cases:
        lines.append('s = ' + ctor)
        if change:
            lines.append('s.' + change)
        lines.append('print(%r, rows(s, %r, %r))' % (name, xs, ys))
    return '\n'.join(lines) + '\n'

# ---- frames: a model of the shapes, drawn by the rules --------------------------------------


class Shape:
    def __init__(self, pixel_shader, x=0, y=0, color_index=0):
        self.pixel_shader, self.x, self.y = pixel_shader, x, y
        self.color_index = color_index & 0xFFFF
        self.hidden = False

    @property
    def location(self):
        return (self.x, self.y)

    @location.setter
    def location(self, xy):
        self.x, self.y = xy

    def stored(self):
        return (self.color_index + 1) & 0xFFFF


class Circle(Shape):
    def __init__(self, pixel_shader, radius, **kw):
        super().__init__(pixel_shader, **kw)
        self._radius = radius & 0xFFFF

    @property
    def radius(self):
        return ref.s16(self._radius)

    @radius.setter
    def radius(self, r):
        self._radius = abs(ref.s16(r)) & 0xFFFF

    def area(self):
        return ref.circle_area(self._radius)

    def holds(self, sx, sy):
        return ref.circle_holds(self._radius, sx, sy)


class Rectangle(Shape):
    """A side written through the property is stored as its magnitude."""

    def __init__(self, pixel_shader, width, height, **kw):
        super().__init__(pixel_shader, **kw)
        self._size = [width, height]

    width = property(lambda self: self._size[0], lambda self, v: self._size.__setitem__(0, abs(v)))
    height = property(lambda self: self._size[1], lambda self, v: self._size.__setitem__(1, abs(v)))

    def area(self):
        return ref.rectangle_area(self.width, self.height)

    def holds(self, sx, sy):
        return ref.rectangle_holds(self.width, self.height, sx, sy)


class Polygon(Shape):
    def __init__(self, pixel_shader, points, **kw):
        super().__init__(pixel_shader, **kw)
        self.points = list(points)

    def area(self):
        return ref.polygon_area(self.points)

    def holds(self, sx, sy):
        return ref.polygon_holds(self.points, sx, sy)


def model_env():
    env = ro.model_env()
    env['vectorio'] = ro.Namespace(Circle=Circle, Rectangle=Rectangle, Polygon=Polygon)
    return env


def draw_shape(shape, canvas, ox, oy, fmt):
    if shape.hidden or shape.stored() == 0:
        return
    x1, y1, x2, y2 = shape.area()
    px = canvas.load()
    for sy in range(max(y1, -oy), min(y2, canvas.height - oy)):
        for sx in range(max(x1, -ox), min(x2, canvas.width - ox)):
            if shape.holds(sx, sy):
                value, opaque = ro.shade(shape.pixel_shader, shape.stored() - 1, fmt)
                if opaque:
                    px[ox + sx, oy + sy] = value


def place(layer, canvas, origin, scale, fmt):
    if layer.hidden:
        return
    if isinstance(layer, ro.Group):
        ox, oy = origin[0] + scale * layer.x, origin[1] + scale * layer.y
        for member in layer.members:
            place(member, canvas, (ox, oy), scale * layer.scale, fmt)
    elif isinstance(layer, Shape):
        draw_shape(layer, canvas, origin[0] + scale * layer.x, origin[1] + scale * layer.y, fmt)
    else:
        ro.place(layer, canvas, origin, scale, fmt)


def render(d):
    fmt = ro.display_format(d)
    canvas = Image.new('I', (d.width, d.height))
    if d.root_group is not None:
        place(d.root_group, canvas, (0, 0), 1, fmt)
    if ro.ROTATE[d.rotation] is not None:
        canvas = canvas.transpose(ro.ROTATE[d.rotation])
    return canvas, ro.pack(d, canvas)


HAND_MADE = [
    ('mirrored_scaled_transparent', '''
d = _memdisplay.MemoryDisplay(40, 24, rotation=180, color_depth=16)
p = displayio.Palette(4)
p[0] = 0xFF0000
p[1] = 0x00FF00
p[2] = 0x0000FF
p[3] = 0xFFFFFF
p.make_transparent(1)
under = displayio.Bitmap(40, 24, 2)
under.fill(1)
q = displayio.Palette(2)
q[1] = 0x808080
g = displayio.Group()
g.append(displayio.TileGrid(under, pixel_shader=q))
inner = displayio.Group(scale=2, x=3, y=1)
inner.append(vectorio.Circle(pixel_shader=p, radius=4, x=5, y=5, color_index=2))
inner.append(vectorio.Rectangle(pixel_shader=p, width=6, height=3, x=1, y=2, color_index=1))
inner.append(vectorio.Polygon(pixel_shader=p, points=[(0, 0), (7, 1), (2, 6)], x=9, y=1, color_index=3))
g.append(inner)
d.root_group = g
'''),
    ('transposed_moves', '''
d = _memdisplay.MemoryDisplay(32, 24, rotation=90, color_depth=8)
p = displayio.Palette(3)
p[0] = 0x102030
p[1] = 0xE0C0A0
p[2] = 0x40FF40
c = vectorio.Circle(pixel_shader=p, radius=5, x=8, y=8, color_index=1)
r = vectorio.Rectangle(pixel_shader=p, width=9, height=4, x=14, y=2, color_index=2)
g = displayio.Group(x=2, y=1)
g.append(r)
g.append(c)
d.root_group = g
d.refresh()
c.x = 20
r.location = (3, 15)
d.refresh()
c.radius = 3
r.height = 7
g.scale = 2
d.refresh()
c.hidden = True
r.color_index = 0
'''),
]

SPACES = ['RGB565', 'RGB888', 'BGR565_SWAPPED', 'L8']


class Scene:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.lines = []
        self.env = model_env()
        self.shapes, self.groups, self.shaders = [], [], []

    def emit(self, line):
        self.lines.append(line)
        exec(line, self.env)

    def new_shader(self):
        r = self.rng
        if r.random() < 0.75:
            name = 'p%d' % len(self.shaders)
            n = r.randint(1, 5)
            self.emit('%s = displayio.Palette(%d)' % (name, n))
            for i in range(n):
                self.emit('%s[%d] = 0x%06X' % (name, i, r.randrange(0x1000000)))
                if r.random() < 0.2:
                    self.emit('%s.make_transparent(%d)' % (name, i))
        else:
            name = 'c%d' % len(self.shaders)
            space = r.choice(SPACES)
            self.emit('%s = displayio.ColorConverter(input_colorspace=displayio.Colorspace.%s)' % (name, space))
            if r.random() < 0.3:
                self.emit('%s.make_transparent(%d)' % (name, r.randrange(4)))
        self.shaders.append(name)
        return name

    def pos(self):
        return self.rng.randint(-6, self.width * 2 // 3), self.rng.randint(-6, self.height * 2 // 3)

    def color(self):
        return self.rng.choice([0, 1, 2, 3, 4, 65535])

    def polygon_points(self):
        r = self.rng
        n = r.randint(3, 7)
        return [(r.randint(-4, 14), r.randint(-4, 14)) for _ in range(n)]

    def new_shape(self, group):
        r = self.rng
        shader = r.choice(self.shaders) if self.shaders and r.random() < 0.5 else self.new_shader()
        name = 's%d' % len(self.shapes)
        x, y = self.pos()
        kind = r.randrange(3)
        if kind == 0:
            self.emit('%s = vectorio.Circle(pixel_shader=%s, radius=%d, x=%d, y=%d, color_index=%d)' % (
                name, shader, r.randint(1, 9), x, y, self.color()))
        elif kind == 1:
            self.emit('%s = vectorio.Rectangle(pixel_shader=%s, width=%d, height=%d, x=%d, y=%d, color_index=%d)' % (
                name, shader, r.randint(1, 14), r.randint(1, 10), x, y, self.color()))
        else:
            self.emit('%s = vectorio.Polygon(pixel_shader=%s, points=%r, x=%d, y=%d, color_index=%d)' % (
                name, shader, self.polygon_points(), x, y, self.color()))
        self.shapes.append(name)
        self.emit('%s.append(%s)' % (group, name))

    def new_grid(self, group):
        r = self.rng
        name = 't%d' % len(self.lines)
        w, h = r.randint(3, 12), r.randint(3, 12)
        self.emit('%s_b = displayio.Bitmap(%d, %d, 4)' % (name, w, h))
        self.emit('for i in range(%d):\n    %s_b[i] = (i * %d) %% 4' % (w * h, name, r.randint(1, 7)))
        shader = self.new_shader()
        x, y = self.pos()
        self.emit('%s = displayio.TileGrid(%s_b, pixel_shader=%s, x=%d, y=%d)' % (name, name, shader, x, y))
        self.emit('%s.append(%s)' % (group, name))

    def new_group(self, parent, depth):
        r = self.rng
        name = 'g%d' % len(self.groups)
        self.groups.append(name)
        self.emit('%s = displayio.Group(scale=%d, x=%d, y=%d)' % (name, r.choice([1, 1, 2, 3]) if depth else 1,
                                                               r.randint(-4, 8), r.randint(-4, 8)))
        for _ in range(r.randint(1, 4)):
            choice = r.random()
            if depth < 2 and choice < 0.2:
                self.new_group(name, depth + 1)
            elif choice < 0.35:
                self.new_grid(name)
            else:
                self.new_shape(name)
        if parent:
            self.emit('%s.append(%s)' % (parent, name))
        return name

    def change(self):
        r = self.rng
        env = self.env
        if not self.shapes:
            return
        name = r.choice(self.shapes)
        s = env[name]
        kind = r.randrange(9)
        if kind == 0:
            x, y = self.pos()
            self.emit(r.choice(['%s.x = %d' % (name, x), '%s.y = %d' % (name, y), '%s.location = (%d, %d)' % (
                name, x, y)]))
        elif kind == 1:
            self.emit('%s.hidden = %s' % (name, not s.hidden))
        elif kind == 2:
            self.emit('%s.color_index = %d' % (name, self.color()))
        elif kind == 3:
            if isinstance(s, Circle):
                self.emit('%s.radius = %d' % (name, r.randint(-9, 9)))
            elif isinstance(s, Rectangle):
                self.emit('%s.%s = %d' % (name, r.choice(['width', 'height']), r.randint(-12, 14)))
            else:
                self.emit('%s.points = %r' % (name, self.polygon_points()))
        elif kind == 4:
            self.emit('%s.pixel_shader = %s' % (name, r.choice(self.shaders)))
        elif kind == 5:
            palettes = [p for p in self.shaders if p.startswith('p')]
            if palettes:
                p = r.choice(palettes)
                i = r.randrange(len(env[p].colors))
                self.emit(r.choice(['%s[%d] = 0x%06X' % (p, i, r.randrange(0x1000000)),
                                    '%s.make_transparent(%d)' % (p, i), '%s.make_opaque(%d)' % (p, i)]))
        elif kind == 6:
            g = r.choice(self.groups)
            attr = r.choice(['x', 'y', 'scale', 'hidden' if g != 'g0' else 'x'])
            value = {'x': r.randint(-4, 12), 'y': r.randint(-4, 12), 'scale': r.randint(1, 3),
                     'hidden': not env[g].hidden}[attr]
            self.emit('%s.%s = %r' % (g, attr, value))
        elif kind == 7:
            holders = [g for g in self.groups if any(m is s for m in env[g].members)]
            if holders:
                g = holders[0]
                self.emit('%s.remove(%s)' % (g, name))
                if r.random() < 0.7:
                    self.emit('%s.insert(0, %s)' % (r.choice(self.groups), name))
        else:
            self.new_shape(r.choice(self.groups))

    def build(self):
        r = self.rng
        fmt = dict(r.choice(ro.FORMATS))
        if fmt['color_depth'] < 8:
            fmt['pixels_in_byte_share_row'] = r.random() < 0.5
            fmt['reverse_pixels_in_byte'] = r.random() < 0.5
        fmt['rotation'] = r.choice([0, 90, 180, 270])
        self.width, self.height = 8 * r.randint(3, 7), 8 * r.randint(2, 5)
        args = ''.join(', %s=%r' % kv for kv in sorted(fmt.items()))
        self.emit('d = _memdisplay.MemoryDisplay(%d, %d%s)' % (self.width, self.height, args))
        root = self.new_group(None, 0)
        self.emit('d.root_group = %s' % root)
        self.emit('d.refresh()')
        for _ in range(r.randint(3, 14)):
            self.change()
            if r.random() < 0.35:
                self.emit('d.refresh()')
        return '\n'.join(self.lines)


def main():
    pyrun, out_dir, count, first = ro.command_line()
    os.makedirs(out_dir, exist_ok=True)
    failed = []

    cases = contains_cases()
    path = os.path.join(out_dir, 'contains.py')
    with open(path, 'w') as f:
        f.write(contains_program(cases))
    status, out = ro.run_program(pyrun, path)
    got = dict(line.split(' ', 1) for line in out.splitlines() if ' ' in line)
    if status != 0:
        failed.append('contains.py exit %d: %s' % (status, out[-1000:]))
    for name, _, _, xs, ys, want in cases:
        if got.get(name) != want:
            failed.append('contains:' + name)
            with open(os.path.join(out_dir, name + '.txt'), 'w') as f:
                f.write('xs %r\nys %r\nwant\n%s\ngot\n%s\n' % (xs, ys, want.replace('/', '\n'),
                                                           (got.get(name) or '').replace('/', '\n')))

    todo = list(HAND_MADE) + [('seed_%d' % s, Scene(s).build()) for s in range(first, first + count)]
    failed += ro.check_scenes(pyrun, out_dir, todo, ['import displayio', 'import vectorio', 'import _memdisplay'],
                              model_env, render)
    if failed:
        print('%d failures: %s (details in %s)' % (len(failed), ' '.join(failed), out_dir))
        sys.exit(1)
    print('%d containment cases and %d scenes match the rules' % (len(cases), len(todo)))


if __name__ == '__main__':
    main()
