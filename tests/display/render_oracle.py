#!/usr/bin/env python3
"""Scenes of bitmaps, palettes, converters, tile grids and groups are built under pyrun with the real
displayio classes on a MemoryDisplay, which prints its frame; the same program runs here against a
plain model of the classes, and Pillow draws the model's final state (transpose, NEAREST resize,
masked paste, rotation) into the display's format and packing. Frames must match byte for byte;
mismatches are saved as PNG files.

    render_oracle.py PYRUN OUT_DIR [--seeds N] [--first SEED]

Exit 77 when Pillow is missing."""
import os
import random
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    print('Pillow is not installed: tools/deps.sh installs python3-pil')
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'oracle'))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import gen_color_oracle as color  # noqa: E402
from board_console import program_runs  # noqa: E402
from mtools import mtools  # noqa: E402

# ---- a model of the classes: state only ---------------------------------------------------------


class Bitmap:
    def __init__(self, width, height, value_count):
        bits = 1
        while (value_count - 1) >> bits:
            bits = bits * 2 if bits < 8 else bits + 8
        self.width, self.height, self.bits_per_value = width, height, bits
        self.values = [[0] * width for _ in range(height)]

    def _xy(self, index):
        if isinstance(index, tuple):
            return index
        return index % self.width, index // self.width

    def __setitem__(self, index, value):
        x, y = self._xy(index)
        self.values[y][x] = value

    def __getitem__(self, index):
        x, y = self._xy(index)
        return self.values[y][x]

    def fill(self, value):
        self.values = [[value] * self.width for _ in range(self.height)]

    def dirty(self, *args):
        pass

    def poke(self, index, value):
        """A write through the memoryview: one byte below 16 bits, one 16-bit item at 16."""
        bits = self.bits_per_value
        stride_bytes = (self.width * bits + 31) // 32 * 4
        if bits == 16:
            y, x = divmod(index, stride_bytes // 2)
            if x < self.width:
                self.values[y][x] = value
            return
        y, byte = divmod(index, stride_bytes)
        per_byte = 8 // bits
        for k in range(per_byte):
            x = byte * per_byte + k
            if x < self.width:
                self.values[y][x] = (value >> (8 - bits * (k + 1))) & ((1 << bits) - 1)


class Palette:
    def __init__(self, color_count, dither=False):
        self.colors = [0] * color_count
        self.transparent = [False] * color_count

    def __setitem__(self, index, color):
        self.colors[index] = color

    def make_transparent(self, index):
        self.transparent[index] = True

    def make_opaque(self, index):
        self.transparent[index] = False


class Colorspace:
    RGB888, RGB565, RGB555, RGB565_SWAPPED, RGB555_SWAPPED = 0, 1, 2, 3, 4
    BGR565, BGR555, BGR565_SWAPPED, BGR555_SWAPPED, L8 = 5, 6, 7, 8, 9


class ColorConverter:
    def __init__(self, dither=False, input_colorspace=0):
        self.input_colorspace = input_colorspace
        self.transparent_color = None

    def make_transparent(self, c):
        self.transparent_color = c

    def make_opaque(self, c):
        self.transparent_color = None


class TileGrid:
    def __init__(self, bitmap, pixel_shader, width=1, height=1, tile_width=0, tile_height=0, default_tile=0,
                 x=0, y=0):
        self.bitmap, self.pixel_shader = bitmap, pixel_shader
        self.width, self.height = width, height
        self.tile_width = tile_width or bitmap.width
        self.tile_height = tile_height or bitmap.height
        self.tiles = [[default_tile] * width for _ in range(height)]
        self.x, self.y = x, y
        self.hidden = self.flip_x = self.flip_y = self.transpose_xy = False
        self.top_left = (0, 0)

    def __setitem__(self, index, tile):
        x, y = index if isinstance(index, tuple) else (index % self.width, index // self.width)
        self.tiles[y][x] = tile


class Group:
    def __init__(self, scale=1, x=0, y=0):
        self.scale, self.x, self.y = scale, x, y
        self.hidden = False
        self.members = []

    def append(self, layer):
        self.members.append(layer)

    def insert(self, index, layer):
        self.members.insert(index, layer)

    def pop(self, i=-1):
        return self.members.pop(i)

    def remove(self, layer):
        self.members.remove(layer)

    def __len__(self):
        return len(self.members)

    def __getitem__(self, i):
        return self.members[i]

    def __setitem__(self, i, layer):
        self.members[i] = layer


class MemoryDisplay:
    def __init__(self, width, height, rotation=0, color_depth=16, grayscale=False, pixels_in_byte_share_row=True,
                 bytes_per_cell=1, reverse_pixels_in_byte=False, reverse_bytes_in_word=False):
        self.width, self.height, self.rotation, self.depth = width, height, rotation, color_depth
        self.grayscale, self.share_row, self.reverse_pixels = grayscale, pixels_in_byte_share_row, reverse_pixels_in_byte
        self.reverse_bytes = reverse_bytes_in_word
        self.root_group = None

    def refresh(self):
        return []


class Namespace:
    def __init__(self, **items):
        self.__dict__.update(items)


def top_left(grid, x, y):
    grid.top_left = (x, y)


def model_env():
    displayio = Namespace(Bitmap=Bitmap, Palette=Palette, ColorConverter=ColorConverter, Colorspace=Colorspace,
                          TileGrid=TileGrid, Group=Group)
    memdisplay = Namespace(MemoryDisplay=MemoryDisplay, top_left=top_left)
    return {'displayio': displayio, '_memdisplay': memdisplay, 'poke': lambda b, i, v: b.poke(i, v)}

# ---- Pillow's drawing of the model ------------------------------------------------------------


def display_format(d):
    depth = d.depth
    gray = 1 if d.grayscale else 0
    return (depth, gray, (8 - depth) % 256, 0, 0, 0, 0, 1 if d.reverse_bytes else 0, 0, 0)


def shade(shader, value, fmt):
    """(display value, opaque) of one source value."""
    if isinstance(shader, Palette):
        if value >= len(shader.colors) or shader.transparent[value]:
            return 0, False
        out = color.convert(fmt, shader.colors[value])
    else:
        if value == shader.transparent_color:
            return 0, False
        out = color.convert(fmt, color.expand(shader.input_colorspace, value))
    return (0, False) if out == color.NOT_OPAQUE else (out, True)


def grid_image(grid, fmt):
    """The grid's own picture as display values and a mask, before flips and scale."""
    sheet = Image.new('I', (grid.bitmap.width, grid.bitmap.height))
    sheet.putdata([v for row in grid.bitmap.values for v in row])
    columns = grid.bitmap.width // grid.tile_width
    tw, th = grid.tile_width, grid.tile_height
    picture = Image.new('I', (grid.width * tw, grid.height * th))
    for row in range(grid.height):
        for col in range(grid.width):
            n = grid.tiles[(row + grid.top_left[1]) % grid.height][(col + grid.top_left[0]) % grid.width]
            sx, sy = (n % columns) * tw, (n // columns) * th
            picture.paste(sheet.crop((sx, sy, sx + tw, sy + th)), (col * tw, row * th))
    shaded = [shade(grid.pixel_shader, v, fmt) for v in picture.getdata()]
    values = Image.new('I', picture.size)
    values.putdata([v for v, _ in shaded])
    mask = Image.new('L', picture.size)
    mask.putdata([255 if opaque else 0 for _, opaque in shaded])
    return values, mask


def place(layer, canvas, origin, scale, fmt):
    if layer.hidden:
        return
    if isinstance(layer, Group):
        ox, oy = origin[0] + scale * layer.x, origin[1] + scale * layer.y
        for member in layer.members:
            place(member, canvas, (ox, oy), scale * layer.scale, fmt)
        return
    values, mask = grid_image(layer, fmt)
    for flag, how in ((layer.flip_x, Image.FLIP_LEFT_RIGHT), (layer.flip_y, Image.FLIP_TOP_BOTTOM),
                      (layer.transpose_xy, Image.TRANSPOSE)):
        if flag:
            values, mask = values.transpose(how), mask.transpose(how)
    size = (values.width * scale, values.height * scale)
    if size[0] == 0 or size[1] == 0:
        return
    values, mask = values.resize(size, Image.NEAREST), mask.resize(size, Image.NEAREST)
    canvas.paste(values, (origin[0] + scale * layer.x, origin[1] + scale * layer.y), mask)


ROTATE = {0: None, 90: Image.ROTATE_270, 180: Image.ROTATE_180, 270: Image.ROTATE_90}


def render(d):
    """The display's frame bytes as the model's state shows."""
    fmt = display_format(d)
    canvas = Image.new('I', (d.width, d.height))
    if d.root_group is not None:
        place(d.root_group, canvas, (0, 0), 1, fmt)
    if ROTATE[d.rotation] is not None:
        canvas = canvas.transpose(ROTATE[d.rotation])
    return canvas, pack(d, canvas)


def packed_place(d, w, x, y):
    """Byte and shift of native pixel (x, y) in a frame of packed pixels w wide."""
    per_byte = 8 // d.depth
    if d.share_row:
        byte, slot = (y * w + x) // per_byte, x % per_byte
    else:
        byte, slot = (y // per_byte) * w + x, y % per_byte
    return byte, (per_byte - 1 - slot if d.reverse_pixels else slot) * d.depth


def pack(d, canvas):
    w, h = canvas.size
    values = list(canvas.getdata())
    depth = d.depth
    if depth >= 8:
        out = bytearray()
        for v in values:
            out += (v & 0xFFFFFFFF).to_bytes(4, 'little')[:depth // 8]
        return bytes(out)
    out = bytearray(w * h * depth // 8)
    for y in range(h):
        for x in range(w):
            byte, shift = packed_place(d, w, x, y)
            out[byte] |= (values[y * w + x] << shift) & 0xFF
    return bytes(out)


def save_png(path, canvas, d):
    """A viewable picture of a frame of display values."""
    depth = d.depth
    top = (1 << min(depth, 16)) - 1
    picture = Image.new('L', canvas.size)
    picture.putdata([(v & top) * 255 // top for v in canvas.getdata()])
    picture.save(path)


def unpack(d, frame, size):
    """The display values of a frame of bytes, for saving what pyrun drew."""
    w, h = size
    canvas = Image.new('I', size)
    depth = d.depth
    if depth >= 8:
        n = depth // 8
        canvas.putdata([int.from_bytes(frame[i:i + n], 'little') for i in range(0, w * h * n, n)])
        return canvas
    values = []
    for y in range(h):
        for x in range(w):
            byte, shift = packed_place(d, w, x, y)
            values.append((frame[byte] >> shift) & ((1 << depth) - 1))
    canvas.putdata(values)
    return canvas

# ---- scenes -----------------------------------------------------------------------------------


HAND_MADE = [
    ('palette_and_transparency', '''
d = _memdisplay.MemoryDisplay(32, 16)
b = displayio.Bitmap(8, 4, 4)
for i in range(32):
    b[i] = i % 4
p = displayio.Palette(3)
p[0] = 0xFF0000
p[1] = 0x00FF00
p[2] = 0x0000FF
p.make_transparent(1)
under = displayio.Bitmap(32, 16, 2)
under.fill(1)
q = displayio.Palette(2)
q[1] = 0x808080
g = displayio.Group()
g.append(displayio.TileGrid(under, pixel_shader=q))
g.append(displayio.TileGrid(b, pixel_shader=p, x=3, y=5))
d.root_group = g
'''),
    ('tiles_flips_transpose_scroll', '''
d = _memdisplay.MemoryDisplay(40, 32, color_depth=8)
b = displayio.Bitmap(12, 8, 16)
for i in range(96):
    b[i] = (i * 7) % 16
p = displayio.Palette(16)
for i in range(16):
    p[i] = i * 0x0F0E0D
t = displayio.TileGrid(b, pixel_shader=p, tile_width=4, tile_height=4, width=3, height=2, x=2, y=1)
for i in range(6):
    t[i] = (i * 5) % 6
u = displayio.TileGrid(b, pixel_shader=p, tile_width=4, tile_height=4, width=2, height=3, x=18, y=4)
u[1] = 3
u.flip_x = True
u.transpose_xy = True
v = displayio.TileGrid(b, pixel_shader=p, x=26, y=20)
v.flip_y = True
_memdisplay.top_left(t, 1, 1)
g = displayio.Group()
for layer in (t, u, v):
    g.append(layer)
d.root_group = g
'''),
    ('nested_groups_scale_hidden', '''
d = _memdisplay.MemoryDisplay(48, 40, rotation=90, color_depth=16, reverse_bytes_in_word=True)
b = displayio.Bitmap(5, 3, 65536)
for i in range(15):
    b[i] = (i * 4099) % 65536
c = displayio.ColorConverter(input_colorspace=displayio.Colorspace.RGB565)
c.make_transparent(b[7])
root = displayio.Group(x=2, y=3)
inner = displayio.Group(scale=2, x=4, y=2)
deeper = displayio.Group(scale=3, x=1, y=6)
gone = displayio.Group(x=1)
gone.hidden = True
gone.append(displayio.TileGrid(b, pixel_shader=c))
inner.append(displayio.TileGrid(b, pixel_shader=c, x=-1))
deeper.append(displayio.TileGrid(b, pixel_shader=c, x=2, y=1))
inner.append(deeper)
root.append(displayio.TileGrid(b, pixel_shader=c, x=30, y=25))
root.append(inner)
root.append(gone)
d.root_group = root
'''),
    ('rotations_gray_packing', '''
d = _memdisplay.MemoryDisplay(24, 16, rotation=270, color_depth=2, grayscale=True, pixels_in_byte_share_row=False,
    reverse_pixels_in_byte=True)
b = displayio.Bitmap(7, 5, 256)
for i in range(35):
    b[i] = i * 7
c = displayio.ColorConverter(input_colorspace=displayio.Colorspace.L8)
t = displayio.TileGrid(b, pixel_shader=c, x=3, y=2)
t.transpose_xy = True
g = displayio.Group(scale=2)
g.append(t)
d.root_group = g
'''),
]

SPACES = ['RGB565', 'RGB555', 'RGB565_SWAPPED', 'BGR565', 'BGR555_SWAPPED', 'L8']
FORMATS = [dict(color_depth=16), dict(color_depth=16, reverse_bytes_in_word=True), dict(color_depth=8),
           dict(color_depth=8, grayscale=True), dict(color_depth=4), dict(color_depth=4, grayscale=True),
           dict(color_depth=2, grayscale=True), dict(color_depth=1, grayscale=True)]


class Scene:
    """A random scene, written as code while the model follows it, so each step can ask the
    model's state."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.lines = []
        self.env = model_env()
        self.grids, self.groups, self.bitmaps, self.palettes, self.converters = [], [], [], [], []

    def emit(self, line):
        self.lines.append(line)
        exec(line, self.env)

    def new_bitmap(self):
        r = self.rng
        name = 'b%d' % len(self.bitmaps)
        count = r.choice([2, 4, 16, 256, 65536])
        tw, th = r.randint(1, 6), r.randint(1, 6)
        w, h = tw * r.randint(1, 3), th * r.randint(1, 3)
        self.emit('%s = displayio.Bitmap(%d, %d, %d)' % (name, w, h, count))
        values = [r.randrange(count) for _ in range(w * h)]
        self.emit('for i, v in enumerate(%r):\n    %s[i] = v' % (values, name))
        self.bitmaps.append((name, count, tw, th))
        return name, count, tw, th

    def new_shader(self, count):
        r = self.rng
        if count <= 256 and (count < 256 or r.random() < 0.5):
            name = 'p%d' % len(self.palettes)
            n = r.randint(max(1, count - 2), count)
            self.emit('%s = displayio.Palette(%d)' % (name, n))
            for i in range(n):
                self.emit('%s[%d] = 0x%06X' % (name, i, r.randrange(0x1000000)))
                if r.random() < 0.15:
                    self.emit('%s.make_transparent(%d)' % (name, i))
            self.palettes.append((name, n))
            return name
        name = 'c%d' % len(self.converters)
        space = 'L8' if count == 256 else r.choice(SPACES)
        self.emit('%s = displayio.ColorConverter(input_colorspace=displayio.Colorspace.%s)' % (name, space))
        if r.random() < 0.3:
            self.emit('%s.make_transparent(%d)' % (name, r.randrange(count)))
        self.converters.append((name, count))
        return name

    def new_grid(self, group):
        r = self.rng
        bitmap, count, tw, th = self.new_bitmap() if not self.bitmaps or r.random() < 0.6 else r.choice(self.bitmaps)
        shader = self.new_shader(count)
        name = 't%d' % len(self.grids)
        w, h = r.randint(1, 3), r.randint(1, 3)
        self.emit('%s = displayio.TileGrid(%s, pixel_shader=%s, tile_width=%d, tile_height=%d, width=%d, height=%d, '
                  'x=%d, y=%d)' % (name, bitmap, shader, tw, th, w, h, self.pos_x(), self.pos_y()))
        tiles = self.env[bitmap].width // tw * (self.env[bitmap].height // th)
        for i in range(w * h):
            self.emit('%s[%d] = %d' % (name, i, r.randrange(tiles)))
        self.grids.append(name)
        self.emit('%s.append(%s)' % (group, name))
        self.grid_changes(name, 0.3)

    # Positions mostly on the screen, some past its edges.
    def pos_x(self):
        return self.rng.randint(-8, self.width * 2 // 3)

    def pos_y(self):
        return self.rng.randint(-8, self.height * 2 // 3)

    def grid_changes(self, name, chance):
        r = self.rng
        for flag in ('flip_x', 'flip_y', 'transpose_xy', 'hidden'):
            if r.random() < chance * (0.4 if flag == 'hidden' else 1):
                self.emit('%s.%s = %s' % (name, flag, not getattr(self.env[name], flag)))
        if r.random() < chance:
            g = self.env[name]
            self.emit('_memdisplay.top_left(%s, %d, %d)' % (name, r.randrange(g.width), r.randrange(g.height)))

    def new_group(self, parent, depth):
        r = self.rng
        name = 'g%d' % len(self.groups)
        self.groups.append(name)
        self.emit('%s = displayio.Group(scale=%d, x=%d, y=%d)' % (name, r.choice([1, 1, 2, 3]) if depth else 1,
                                                               r.randint(-4, 8), r.randint(-4, 8)))
        for _ in range(r.randint(1, 3)):
            if depth < 2 and r.random() < 0.3:
                self.new_group(name, depth + 1)
            else:
                self.new_grid(name)
        if parent:
            self.emit('%s.append(%s)' % (parent, name))
            if r.random() < 0.15:
                self.emit('%s.hidden = True' % name)
        return name

    def build(self):
        r = self.rng
        fmt = dict(r.choice(FORMATS))
        if fmt['color_depth'] < 8:
            fmt['pixels_in_byte_share_row'] = r.random() < 0.5
            fmt['reverse_pixels_in_byte'] = r.random() < 0.5
        fmt['rotation'] = r.choice([0, 90, 180, 270])
        w, h = 8 * r.randint(3, 8), 8 * r.randint(2, 6)
        self.width, self.height = w, h
        args = ''.join(', %s=%r' % kv for kv in sorted(fmt.items()))
        self.emit('d = _memdisplay.MemoryDisplay(%d, %d%s)' % (w, h, args))
        root = self.new_group(None, 0)
        self.emit('d.root_group = %s' % root)
        self.emit('d.refresh()')
        for _ in range(r.randint(3, 12)):
            self.change()
            if r.random() < 0.3:
                self.emit('d.refresh()')
        return '\n'.join(self.lines)

    def change(self):
        r = self.rng
        env = self.env
        kind = r.randrange(10)
        grid = r.choice(self.grids)
        if kind == 0:
            self.emit('%s.x = %d' % (grid, self.pos_x()) if r.random() < 0.5 else '%s.y = %d' % (grid, self.pos_y()))
        elif kind == 1:
            self.grid_changes(grid, 0.5)
        elif kind == 2:
            g = r.choice(self.groups)
            # A hidden root shows nothing at all: now and then only.
            attr = r.choice(['x', 'y', 'scale', 'hidden' if g != 'g0' or r.random() < 0.1 else 'x'])
            value = {'x': r.randint(-4, 12), 'y': r.randint(-4, 12), 'scale': r.randint(1, 3),
                     'hidden': not env[g].hidden}[attr]
            self.emit('%s.%s = %r' % (g, attr, value))
        elif kind == 3:
            t = env[grid]
            tiles = t.bitmap.width // t.tile_width * (t.bitmap.height // t.tile_height)
            self.emit('%s[%d, %d] = %d' % (grid, r.randrange(t.width), r.randrange(t.height), r.randrange(tiles)))
        elif kind == 4 and self.palettes:
            name, n = r.choice(self.palettes)
            i = r.randrange(n)
            self.emit(r.choice(['%s[%d] = 0x%06X' % (name, i, r.randrange(0x1000000)),
                                '%s.make_transparent(%d)' % (name, i), '%s.make_opaque(%d)' % (name, i)]))
        elif kind == 5:
            name, count, _, _ = r.choice(self.bitmaps)
            b = env[name]
            if r.random() < 0.3:
                self.emit('%s.fill(%d)' % (name, r.randrange(count)))
            else:
                for _ in range(r.randint(1, 4)):
                    self.emit('%s[%d, %d] = %d' % (name, r.randrange(b.width), r.randrange(b.height), r.randrange(count)))
        elif kind == 6:
            name, count, _, _ = r.choice(self.bitmaps)
            b = env[name]
            stride = (b.width * b.bits_per_value + 31) // 32 * 4
            items = stride // 2 if b.bits_per_value == 16 else stride
            i = r.randrange(items * b.height)
            self.emit('poke(%s, %d, %d)' % (name, i, r.randrange(65536 if b.bits_per_value == 16 else 256)))
            self.emit('%s.dirty()' % name if r.random() < 0.5 else '%s.dirty(%d, %d, %d, %d)' % (
                name, 0, i // items, b.width, i // items + 1))
        elif kind == 7:
            # Take a grid out of its group and put it back, here or elsewhere.
            holders = [g for g in self.groups if env[g].members]
            if not holders:
                return
            g = r.choice(holders)
            layer = env[g].members[r.randrange(len(env[g]))]
            if isinstance(layer, Group):
                return
            index = env[g].members.index(layer)
            self.emit('%s = %s.pop(%d)' % ('moved', g, index))
            if r.random() < 0.8:
                self.emit('%s.insert(%d, moved)' % (r.choice(self.groups), 0))
            else:
                self.grids.append('moved')
        elif kind == 8 and self.converters:
            name, count = r.choice(self.converters)
            self.emit(r.choice(['%s.make_opaque(0)' % name, '%s.make_opaque(0)\n%s.make_transparent(%d)' % (
                name, name, r.randrange(count))]))
            # A converter's change marks nothing: the grids that use it are given it anew.
            for grid in self.grids:
                if env[grid].pixel_shader is env[name]:
                    self.emit('%s.pixel_shader = %s' % (grid, name))
        elif kind == 9:
            holders = [g for g in self.groups if len(self.env[g]) > 0]
            if not holders:
                return
            g = r.choice(holders)
            i = r.randrange(len(self.env[g]))
            layer = self.env[g][i]
            if isinstance(layer, TileGrid):
                other = self.new_bitmap_grid_for_swap()
                self.emit('%s[%d] = %s' % (g, i, other))

    def new_bitmap_grid_for_swap(self):
        r = self.rng
        name, count, tw, th = r.choice(self.bitmaps)
        shader = self.new_shader(count)
        grid = 's%d' % len(self.lines)
        self.emit('%s = displayio.TileGrid(%s, pixel_shader=%s, x=%d, y=%d)' % (grid, name, shader, self.pos_x(),
                                                                            self.pos_y()))
        self.grids.append(grid)
        return grid


def scenes(first, count):
    out = list(HAND_MADE)
    for seed in range(first, first + count):
        out.append(('seed_%d' % seed, Scene(seed).build()))
    return out


def command_line():
    """RUNNER OUT_DIR [--seeds N] [--first SEED] as (runner, out_dir, count, first); the runner is
    pyrun or board:FIRMWARE (run_program)."""
    count, first = 60, 1
    args = sys.argv[3:]
    while args:
        option, value = args[0], int(args[1])
        args = args[2:]
        if option == '--seeds':
            count = value
        elif option == '--first':
            first = value
    return sys.argv[1], sys.argv[2], count, first


def run_program(runner, path):
    """Runs a program under pyrun, or as code.py of a fresh drive when runner is 'board:FIRMWARE'
    (the test board, whose _memdisplay records frames); answers (status, its output)."""
    if not runner.startswith('board:'):
        r = subprocess.run([runner, path], capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout + r.stderr
    exe, flash = runner[6:], path + '.flash'
    if os.path.exists(flash):
        os.remove(flash)
    boot = [exe, '--no-rt', '--vm-runs=1', '--flash=' + flash]
    subprocess.run(boot, capture_output=True, stdin=subprocess.DEVNULL, timeout=60, check=True)
    mtools('mcopy', '-o', '-i', flash, path, '::code.py')
    r = subprocess.run(boot[:2] + ['--vm-runs=2'] + boot[3:], capture_output=True, stdin=subprocess.DEVNULL,
                       timeout=120)
    os.remove(flash)
    run = next((run for run in program_runs(r.stdout) if run.name == 'code.py'), None)
    if run is None or not run.finished:
        return 1, r.stdout.decode('utf-8', 'replace')
    return (1 if 'Traceback (most recent call last)' in run.output else r.returncode), run.output


def check_scenes(pyrun, out_dir, todo, preamble, make_env, draw):
    """Runs the scenes (name, code) under pyrun, a few to a program after the preamble lines, and
    compares each final frame with draw(display) of the same code run over make_env(). Answers the
    names that differ (and programs that failed), saving pictures and the program of each."""
    got, failed = {}, []
    # A few scenes to a program: the compiler holds a whole program in the board's heap.
    for start in range(0, len(todo), 6):
        program = ['import gc'] + preamble + ['']
        for name, code in todo[start:start + 6]:
            program += [code, 'd.refresh()', 'print(%r, d.frame.hex())' % name, 'd = None', 'gc.collect()', '']
        path = os.path.join(out_dir, 'scenes_%d.py' % start)
        with open(path, 'w') as f:
            f.write('\n'.join(program))
        status, out = run_program(pyrun, path)
        got.update(line.split(' ', 1) for line in out.splitlines() if ' ' in line)
        if status != 0:
            print(path, out[-2000:])
            failed.append('%s exit %d' % (path, status))
    for name, code in todo:
        env = make_env()
        exec(code, env)
        d = env['d']
        canvas, want = draw(d)
        frame = bytes.fromhex(got[name]) if name in got else None
        if frame != want:
            failed.append(name)
            save_png(os.path.join(out_dir, name + '_expected.png'), canvas, d)
            if frame is not None and len(frame) == len(want):
                save_png(os.path.join(out_dir, name + '_got.png'), unpack(d, frame, canvas.size), d)
            with open(os.path.join(out_dir, name + '.py'), 'w') as f:
                f.write('\n'.join(preamble) + '\n' + code)
    return failed


def main():
    pyrun, out_dir, count, first = command_line()
    os.makedirs(out_dir, exist_ok=True)
    todo = scenes(first, count)
    failed = check_scenes(pyrun, out_dir, todo, ['import displayio', 'import _memdisplay', '',
                                                 'def poke(b, i, v):', '    memoryview(b)[i] = v'], model_env, render)
    if failed:
        print('%d of %d scenes differ: %s (pictures and programs in %s)' % (len(failed), len(todo), ' '.join(failed),
                                                                           out_dir))
        sys.exit(1)
    print('%d scenes match Pillow' % len(todo))


if __name__ == '__main__':
    main()
