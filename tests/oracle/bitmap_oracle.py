#!/usr/bin/env python3
"""The bitmap tools and filters under pyrun, judged by the NumPy model in bitmap_ref.py.

Each case is some bitmaps (size, depth, contents, dirty area, read-only flag) and one call. A
batch of cases becomes one pyrun program that builds the bitmaps, makes the call and prints each
bitmap's storage and dirty area and the call's outcome (ok, or the exception's type and text); the
model makes the same call on its own bitmaps. Storage bytes, dirty areas and outcomes must agree.

    bitmap_oracle.py PYRUN OUT_DIR [--seed S] [--cases N] [--ops a,b,...] [--fixed] [--only K]

--fixed runs the hand-made cases (bitmap_cases.py: the worked values and the error tables)
instead of the seeded ones. A mismatch prints the seed and the case's number; the batch's program
stays in OUT_DIR, and --seed S --ops OP --only K replays one case. Exit 77 without NumPy."""
import argparse
import ast
import hashlib
import os
import random
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("NumPy is not installed: tools/deps.sh installs python3-numpy")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bitmap_ref as ref  # noqa: E402
from bitmap_ref import Bitmap, RefError  # noqa: E402

# Every depth a program can make: Bitmap takes at most 65536 values.
DEPTHS = (1, 2, 4, 8, 16)
STREAM_DIR = "."  # where readinto's files go: main() sets it
SIZES = (0, 1, 2, 3, 5, 7, 8, 9, 13, 16, 31, 32, 33)


class Case:
    """bitmaps: initial model bitmaps, named b0, b1, ... in the call; setup: lines run before the
    call (outside the try); call: the Python text; model: does the same to the model's copies;
    expect: optional check of the model's result (worked values), answering a complaint or None."""

    def __init__(self, bitmaps, call, model, setup=(), expect=None, note=""):
        self.bitmaps, self.call, self.model = bitmaps, call, model
        self.setup, self.expect, self.note = list(setup), expect, note


# ---- the program and its output ------------------------------------------------------------------

PRELUDE = '''import array, io, displayio, bitmaptools, bitmapfilter, _bitmaptest as T
def mk(w, h, vc, data, dirty, ro):
    b = displayio.Bitmap(w, h, vc)
    T.load(b, bytes.fromhex(data))
    T.set_dirty(b, *dirty)
    T.set_read_only(b, ro)
    return b
def show(i, st, bs):
    print('@%d' % i, repr(st))
    for b in bs:
        print(T.dump(b).hex(), repr(T.dirty(b)))
'''


def dirty_args(b):
    return b.dirty if b.dirty is not None else (0, 0, 0, 0)


def program(cases):
    out = [PRELUDE]
    for i, c in enumerate(cases):
        out.append("def case%d():" % i)
        for k, b in enumerate(c.bitmaps):
            out.append("    b%d = mk(%d, %d, %d, '%s', %r, %r)" % (
                k, b.w, b.h, 1 << b.bpv, b.to_bytes().hex(), tuple(int(v) for v in dirty_args(b)), b.read_only))
        out.append("    bs = [%s]" % ", ".join("b%d" % k for k in range(len(c.bitmaps))))
        out += ["    " + s for s in c.setup]
        out.append("    try:")
        out.append("        " + c.call)
        out.append("        st = 'ok'")
        out.append("    except Exception as e:")
        out.append("        st = type(e).__name__ + ': ' + str(e)")
        out.append("    show(%d, st, bs)" % i)
        out.append("case%d()" % i)
    return "\n".join(out) + "\n"


def parse_output(text, cases):
    results = {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("@"):
            i += 1
            continue
        num, st = line[1:].split(" ", 1)
        num = int(num)
        bms = []
        for k in range(len(cases[num].bitmaps)):
            hexs, dirty = lines[i + 1 + k].split(" ", 1)
            bms.append((hexs, ast.literal_eval(dirty)))
        results[num] = (ast.literal_eval(st), bms)
        i += 1 + len(cases[num].bitmaps)
    return results


def run_model(c):
    bms = [b.copy() for b in c.bitmaps]
    try:
        c.model(bms)
        st = "ok"
    except RefError as e:
        st = "%s: %s" % (e.kind, e.message)
    return st, bms


def describe(b):
    return "%dx%d/%d%s" % (b.w, b.h, b.bpv, " read-only" if b.read_only else "")


def check_cases(pyrun, cases, out_dir, tag, per_program=20):
    """Runs the cases, a few to a program (a program holds its bitmaps as literals, and the
    interpreter compiles it whole); answers the list of complaints."""
    complaints = []
    for first in range(0, len(cases), per_program):
        complaints += check_batch(pyrun, cases[first:first + per_program], out_dir, "%s_%d" % (tag, first), first)
    return complaints


def check_batch(pyrun, cases, out_dir, tag, first=0):
    path = os.path.join(out_dir, tag + ".py")
    with open(path, "w") as f:
        f.write(program(cases))
    proc = subprocess.run([pyrun, path], capture_output=True, text=True, timeout=600)
    results = parse_output(proc.stdout, cases)
    complaints = []
    for i, c in enumerate(cases):
        st, bms = run_model(c)
        where = "%s case %d (%s; %s): %s" % (tag, first + i, c.note, ", ".join(describe(b) for b in c.bitmaps), c.call)
        if c.expect is not None:
            why = c.expect(st, bms)
            if why:
                complaints.append("%s\n    the model disagrees with the worked value: %s" % (where, why))
        if i not in results:
            complaints.append("%s\n    no output (pyrun exit %d)\n%s" % (where, proc.returncode, proc.stdout[-2000:]))
            break
        dst, dbms = results[i]
        if dst != st:
            complaints.append("%s\n    outcome %r, model %r" % (where, dst, st))
        for k, (b, (hexs, dirty)) in enumerate(zip(bms, dbms)):
            want = b.to_bytes().hex()
            if hexs != want:
                complaints.append("%s\n    b%d storage\n      got  %s\n      want %s" % (where, k, hexs, want))
            if dirty != b.dirty:
                complaints.append("%s\n    b%d dirty area %r, model %r" % (where, k, dirty, b.dirty))
    return complaints


# ---- random material -----------------------------------------------------------------------------

def rand_bitmap(rng, w=None, h=None, bpv=None, values=None, ro_chance=0.0, max_size=33):
    bpv = bpv if bpv is not None else rng.choice(DEPTHS)
    sizes = [s for s in SIZES if s <= max_size]
    w = w if w is not None else rng.choice(sizes)
    h = h if h is not None else rng.choice(sizes)
    top = (1 << bpv) - 1
    if values is None:
        pix = np.array([rng.randint(0, top) for _ in range(w * h)], dtype=np.int64)
    else:
        pix = np.array([rng.choice(values) & top for _ in range(w * h)], dtype=np.int64)
    dirty = (0, 0, 0, 0)
    if w and h and rng.random() < 0.5:
        x1, x2 = sorted(rng.randint(0, w) for _ in range(2))
        y1, y2 = sorted(rng.randint(0, h) for _ in range(2))
        dirty = (x1, y1, x2, y2)
    return Bitmap(w, h, bpv, pix, dirty, rng.random() < ro_chance)


def rand_value(rng, b, wild=0.1):
    """A pixel value for b: mostly in range, sometimes just past it or negative."""
    if rng.random() < wild:
        return rng.choice([1 << b.bpv, -1, (1 << b.bpv) + 3, -(1 << 20)])
    return rng.randint(0, (1 << b.bpv) - 1)


def rand_coord(rng, lim, wild=0.06):
    """A coordinate argument: mostly in 0..lim, sometimes past either end or not an int."""
    r = rng.random()
    if r < wild / 3:
        return rng.choice([-1, lim + 1, -5])
    if r < wild * 2 / 3:
        return rng.choice([None, 1.5, True])
    return rng.randint(0, lim)


def py_float(v):
    """Python text for a float the interpreter holds exactly: a dyadic fraction, or a special."""
    if v != v:
        return "float('nan')"
    if v in (float("inf"), float("-inf")):
        return "float('%s')" % ("inf" if v > 0 else "-inf")
    num, den = float(v).as_integer_ratio()
    return "(%d/%d)" % (num, den)


def rand_dyadic(rng, lo, hi, bits=6):
    den = 1 << bits
    return rng.randint(int(lo * den), int(hi * den)) / den


def buffer_expr(kind, data):
    """Python text for a buffer holding the bytes: bytes, bytearray, memoryview or an array."""
    lit = "bytes.fromhex('%s')" % data.hex()
    if kind == "bytes":
        return lit
    if kind == "bytearray":
        return "bytearray(%s)" % lit
    if kind == "memoryview":
        return "memoryview(%s)" % lit
    return "array.array('%s', %s)" % (kind, lit)


def buffer_typecode(kind):
    return {"bytes": "B", "bytearray": None, "memoryview": "B"}.get(kind, kind)


# ---- the operations, one generator each ----------------------------------------------------------

def gen_fill_region(rng):
    b = rand_bitmap(rng, ro_chance=0.1)
    x1, y1 = rand_coord(rng, b.w), rand_coord(rng, b.h)
    x2 = None if rng.random() < 0.2 else rand_coord(rng, b.w)
    y2 = None if rng.random() < 0.2 else rand_coord(rng, b.h)
    v = rand_value(rng, b)
    return Case([b], "bitmaptools.fill_region(b0, %r, %r, %r, %r, %d)" % (x1, y1, x2, y2, v),
                lambda bs: ref.fill_region(bs[0], x1, y1, x2, y2, v))


def gen_replace_color(rng):
    b = rand_bitmap(rng, ro_chance=0.1, values=[0, 1, 2, 3, 5])
    old, new = rng.choice([0, 1, 2, rand_value(rng, b)]), rand_value(rng, b)
    return Case([b], "bitmaptools.replace_color(b0, %d, %d)" % (old, new),
                lambda bs: ref.replace_color(bs[0], old, new))


def gen_boundary_fill(rng):
    b = rand_bitmap(rng, max_size=16, values=[0, 0, 0, 1, 2], ro_chance=0.1)
    x = rng.randint(-1, b.w) if rng.random() < 0.1 else rng.randint(0, max(b.w - 1, 0))
    y = rng.randint(-1, b.h) if rng.random() < 0.1 else rng.randint(0, max(b.h - 1, 0))
    fill = rand_value(rng, b, 0.05)
    if rng.random() < 0.5:
        return Case([b], "bitmaptools.boundary_fill(b0, %d, %d, %d)" % (x, y, fill),
                    lambda bs: ref.boundary_fill(bs[0], x, y, fill))
    rep = rng.choice([0, 1, 2, ref.START_PIXEL, rand_value(rng, b, 0.1)])
    return Case([b], "bitmaptools.boundary_fill(b0, %d, %d, %d, replaced_color_value=%d)" % (x, y, fill, rep),
                lambda bs: ref.boundary_fill(bs[0], x, y, fill, rep))


def rand_point(rng, w, h):
    """A point near the bitmap, past an edge, wrapped by 16 bits, or far out."""
    r = rng.random()
    if r < 0.6:
        return rng.randint(-8, w + 8), rng.randint(-8, h + 8)
    if r < 0.75:
        return rng.randint(0, w) + 65536 * rng.choice([1, -1, 2]), rng.randint(0, h)
    if r < 0.9:
        return rng.choice([32767, -32768, 32768, -32769, 30000, -30000]), rng.randint(-4, h + 4)
    return rng.randint(-200, 200), rng.randint(-200, 200)


def gen_draw_line(rng):
    b = rand_bitmap(rng, ro_chance=0.1)
    (x1, y1), (x2, y2) = rand_point(rng, b.w, b.h), rand_point(rng, b.w, b.h)
    if rng.random() < 0.3:
        x2, y2 = (x1, rng.randint(-3, b.h + 3)) if rng.random() < 0.5 else (rng.randint(-3, b.w + 3), y1)
    v = rand_value(rng, b, 0.05)
    return Case([b], "bitmaptools.draw_line(b0, %d, %d, %d, %d, %d)" % (x1, y1, x2, y2, v),
                lambda bs: ref.draw_line(bs[0], x1, y1, x2, y2, v))


POLY_KINDS = {1: ["bytes", "bytearray", "memoryview", "b", "B"], 2: ["h", "H", "e"],
              4: ["i", "I", "l", "L", "f"], 8: ["q", "Q", "d"]}


def gen_draw_polygon(rng):
    b = rand_bitmap(rng, ro_chance=0.1)
    size = rng.choice([1, 2, 4, 8])
    n = rng.choice([0, 1, 2, 3, 4, 6])
    kx, ky = rng.choice(POLY_KINDS[size]), rng.choice(POLY_KINDS[size])
    ny = n
    if rng.random() < 0.08:
        ky = rng.choice(POLY_KINDS[rng.choice([s for s in POLY_KINDS if s != size])])
    elif rng.random() < 0.08:
        ny = n + 1

    def pack(count, kind, axis):
        es = ref.ELEMENT_SIZE[buffer_typecode(kind) or "B"]
        out = bytearray()
        for _ in range(count):
            p = rand_point(rng, b.w, b.h)[axis]
            raw = (p & ((1 << (8 * min(es, 4))) - 1)).to_bytes(min(es, 4), "little")
            out += raw + bytes(rng.randint(0, 255) for _ in range(es - len(raw)))
        return bytes(out)
    xs, ys = pack(n, kx, 0), pack(ny, ky, 1)
    close = rng.random() < 0.6
    v = rand_value(rng, b, 0.05)
    setup = ["xs = %s" % buffer_expr(kx, xs), "ys = %s" % buffer_expr(ky, ys)]
    return Case([b], "bitmaptools.draw_polygon(b0, xs, ys, %d, %r)" % (v, close),
                lambda bs: ref.draw_polygon(bs[0], xs, buffer_typecode(kx), ys, buffer_typecode(ky), v, close),
                setup=setup)


def gen_draw_circle(rng):
    b = rand_bitmap(rng, ro_chance=0.1)
    x, y = rng.randint(0, b.w), rng.randint(0, b.h)
    if rng.random() < 0.1:
        x, y = rng.choice([(b.w + 1, y), (x, b.h + 1), (-1, y), (x + 65536, y)])
    r = rng.choice([0, 1, 2, 3, rng.randint(0, 40), rng.randint(0, 40), -1, 8346, 9000, 20000, 65536 + 3])
    v = rand_value(rng, b, 0.05)
    return Case([b], "bitmaptools.draw_circle(b0, %d, %d, %d, %d)" % (x, y, r, v),
                lambda bs: ref.draw_circle(bs[0], x, y, r, v))


def gen_blit(rng):
    same = rng.random() < 0.3
    dest = rand_bitmap(rng, ro_chance=0.08)
    if same:
        src = dest
    else:
        sbpv = rng.choice([d for d in DEPTHS if d <= dest.bpv] if rng.random() < 0.9 else DEPTHS)
        src = rand_bitmap(rng, bpv=sbpv)
    if same and dest.w and dest.h:
        # An overlapping move of one bitmap in one of the eight directions.
        dx, dy = rng.choice([(1, 0), (-1, 0), (0, 1), (0, -1), (1, 1), (-1, -1), (1, -1), (-1, 1)])
        step = rng.randint(1, 3)
        x1, x2 = sorted(rng.randint(0, src.w) for _ in range(2))
        y1, y2 = sorted(rng.randint(0, src.h) for _ in range(2))
        x, y = clamp_int(x1 + dx * step, 0, dest.w), clamp_int(y1 + dy * step, 0, dest.h)
    else:
        x, y = rand_coord(rng, dest.w, 0.1), rand_coord(rng, dest.h, 0.1)
        x = x if isinstance(x, int) and not isinstance(x, bool) else 0
        y = y if isinstance(y, int) and not isinstance(y, bool) else 0
        x1, y1 = rand_coord(rng, src.w), rand_coord(rng, src.h)
        x2 = None if rng.random() < 0.3 else rand_coord(rng, src.w)
        y2 = None if rng.random() < 0.3 else rand_coord(rng, src.h)
    ss = rng.choice([None, None, rng.randint(0, (1 << src.bpv) - 1), -1])
    sd = rng.choice([None, None, rng.randint(0, (1 << dest.bpv) - 1)])
    bitmaps = [dest] if same else [dest, src]
    call = "bitmaptools.blit(b0, %s, %d, %d, x1=%r, y1=%r, x2=%r, y2=%r, skip_source_index=%r, skip_dest_index=%r)" % (
        "b0" if same else "b1", x, y, x1, y1, x2, y2, ss, sd)

    def model(bs):
        ref.blit(bs[0], bs[0] if same else bs[1], x, y, x1, y1, x2, y2, ss, sd)
    return Case(bitmaps, call, model)


def clamp_int(v, lo, hi):
    return max(lo, min(hi, v))


def rand_clip(rng, w, h):
    r = rng.random()
    if r < 0.4:
        return None
    pt = (rng.randint(-3, w + 3), rng.randint(-3, h + 3))
    return list(pt) if r < 0.55 else pt


def gen_rotozoom(rng):
    dest = rand_bitmap(rng, ro_chance=0.05)
    same = rng.random() < 0.1
    src = dest if same else rand_bitmap(rng, bpv=rng.choice([d for d in DEPTHS if d <= dest.bpv]
                                                            if rng.random() < 0.95 else DEPTHS))
    kw = {}
    for name, lim in (("ox", dest.w), ("oy", dest.h), ("px", src.w), ("py", src.h)):
        if rng.random() < 0.6:
            kw[name] = rng.randint(-6, lim + 6)
    for name, b in (("dest_clip0", dest), ("dest_clip1", dest), ("source_clip0", src), ("source_clip1", src)):
        c = rand_clip(rng, b.w, b.h)
        if c is not None:
            kw[name] = c
    if rng.random() < 0.8:
        kw["angle"] = rng.choice([0.0, rand_dyadic(rng, -7, 7), rand_dyadic(rng, -7, 7), 3.140625, float("nan")])
    if rng.random() < 0.8:
        kw["scale"] = rng.choice([1.0, rand_dyadic(rng, 0, 3), rand_dyadic(rng, 0.25, 2), -1.0, 0.0, float("nan"),
                                  4096.0, 0.0009765625])
    if rng.random() < 0.3:
        kw["skip_index"] = rng.randint(0, (1 << src.bpv) - 1)
    text = ", ".join("%s=%s" % (k, py_float(v) if isinstance(v, float) else repr(v)) for k, v in kw.items())
    bitmaps = [dest] if same else [dest, src]
    call = "bitmaptools.rotozoom(b0, %s%s)" % ("b0" if same else "b1", ", " + text if text else "")
    return Case(bitmaps, call, lambda bs: ref.rotozoom(bs[0], bs[0] if same else bs[1], **kw))


ARRAY_KINDS = ["bytes", "bytearray", "memoryview", "b", "B", "h", "H", "e", "i", "I", "l", "L", "f", "q", "Q", "d"]


def gen_arrayblit(rng):
    b = rand_bitmap(rng, ro_chance=0.08)
    kind = rng.choice(ARRAY_KINDS)
    x1, y1 = rand_coord(rng, b.w, 0.1), rand_coord(rng, b.h, 0.1)
    x2 = None if rng.random() < 0.3 else rand_coord(rng, b.w, 0.1)
    y2 = None if rng.random() < 0.3 else rand_coord(rng, b.h, 0.1)
    es = ref.ELEMENT_SIZE[buffer_typecode(kind) or "B"]
    n = b.w * b.h + rng.choice([0, 0, 3, -1])
    n = max(n, 0)
    data = bytes(rng.choice([0, 0xFF, rng.randint(0, 255)]) for _ in range(n * es))
    skip = rng.choice([None, None, 0, -1, 255, rng.randint(0, 70000)])
    call = "bitmaptools.arrayblit(b0, data, %r, %r, %r, %r, %r)" % (x1, y1, x2, y2, skip)
    return Case([b], call, lambda bs: ref.arrayblit(bs[0], data, buffer_typecode(kind), x1, y1, x2, y2, skip),
                setup=["data = %s" % buffer_expr(kind, data)])


def gen_readinto(rng):
    b = rand_bitmap(rng, ro_chance=0.05)
    bpp = rng.choice([1, 2, 4, 8, 16, 24, 32] * 4 + [3, 0, 33])
    es = rng.choice([1, 2, 4] * 6 + [3])
    if bpp == 24 and rng.random() < 0.8:
        es = 1
    flags = [rng.random() < 0.5 for _ in range(3)]
    ebits = es * 8
    rowsize = es * ((b.w * bpp + ebits - 1) // ebits) if es in (1, 2, 4) else 0
    total = rowsize * b.h
    length = total if rng.random() < 0.8 else rng.randint(0, max(total - 1, 0))
    data = bytes(rng.randint(0, 255) for _ in range(length))
    fail_at = None
    kind = rng.random()
    if kind < 0.2:
        setup = ["s = io.BytesIO(%s)" % buffer_expr("bytes", data)]
    elif kind < 0.35:
        # A file of the host's, which pyrun reads through its file system.
        path = os.path.join(STREAM_DIR, "stream_%s.bin" % hashlib.sha1(data).hexdigest())
        with open(path, "wb") as f:
            f.write(data)
        setup = ["s = open(%r, 'rb')" % path]
    else:
        chunk = rng.choice([1, 2, 3, 7, max(rowsize, 1), 1000])
        if rng.random() < 0.15 and length:
            fail_at = rng.randint(0, length - 1)
            setup = ["s = T.ChunkStream(%s, %d, %d)" % (buffer_expr("bytes", data), chunk, fail_at)]
        else:
            setup = ["s = T.ChunkStream(%s, %d)" % (buffer_expr("bytes", data), chunk)]
    call = "bitmaptools.readinto(b0, s, %d, %d, %r, %r, %r)" % (bpp, es, *flags)
    return Case([b], call, lambda bs: ref.readinto(bs[0], data, bpp, es, *flags, fail_at=fail_at), setup=setup)


SPACES = list(ref.COLORSPACES)


def rand_factor(rng):
    return rng.choice([None, 0.0, 1.0, 0.5, rand_dyadic(rng, -0.5, 1.5), rand_dyadic(rng, 0, 1),
                       rand_dyadic(rng, -20, 20, 3), 1048576.0, -1048576.0, 16777216.0, float("nan"),
                       float("inf")])


def gen_alphablend(rng):
    space = rng.choice(SPACES + ["RGB565", "L8", "RGB565_SWAPPED", "BGR565"] * 2)
    bpv = ref.SPACE_DEPTH.get(space, 16) if rng.random() < 0.92 else rng.choice([8, 16, 4])
    w, h = rng.choice(SIZES), rng.choice(SIZES)
    vals = [0, 0xFF, 0xFFFF, 0xF800, 0x001F, 0x07E0]
    mk = [rand_bitmap(rng, w, h, bpv, values=vals + [rng.randint(0, 0xFFFF) for _ in range(6)])
          for _ in range(3)]
    if rng.random() < 0.05:
        mk[1] = rand_bitmap(rng, w + 1, h, bpv)
    mk[0].read_only = rng.random() < 0.05
    alias = rng.random() < 0.15
    names = ["b0", "b1", "b2"]
    if alias:
        names[0] = rng.choice(["b1", "b2"])
    kw = []
    f1, f2 = rand_factor(rng), rand_factor(rng)
    mode = rng.choice(["Normal", "Screen"])
    s1 = rng.choice([None, None, 0, 0xFF, 0xF800, 456, -1, 0x1F0000])
    s2 = rng.choice([None, None, 0, 0xFF, 0xFFFF, 0x10000])
    mask = None
    bitmaps = mk
    if rng.random() < 0.35:
        mw, mh, mb = (w, h, 8) if rng.random() < 0.9 else rng.choice([(w + 1, h, 8), (w, h, 16), (w, h, 1)])
        mask = rand_bitmap(rng, mw, mh, mb, values=[0, 0, 128, 255, rng.randint(0, 255)])
        bitmaps = mk + [mask]
        kw.append("mask=b3")
    kw.append("blendmode=bitmaptools.BlendMode.%s" % mode)
    if s1 is not None:
        kw.append("skip_source1_index=%d" % s1)
    if s2 is not None:
        kw.append("skip_source2_index=%d" % s2)
    call = "bitmaptools.alphablend(%s, b1, b2, displayio.Colorspace.%s, %s, %s, %s)" % (
        names[0], space, py_float(f1) if f1 is not None else "None", py_float(f2) if f2 is not None else "None",
        ", ".join(kw))

    def model(bs):
        d = {"b0": bs[0], "b1": bs[1], "b2": bs[2]}[names[0]]
        ref.alphablend(d, bs[1], bs[2], space, f1, f2, mode, s1, s2, bs[3] if mask is not None else None)
    return Case(bitmaps, call, model)


def gen_dither(rng):
    space = rng.choice(SPACES + ["RGB565", "L8", "BGR565_SWAPPED", "RGB565_SWAPPED"] * 2)
    sbpv = ref.SPACE_DEPTH.get(space, 16) if rng.random() < 0.95 else rng.choice([8, 16])
    w, h = rng.choice(SIZES), rng.choice(SIZES)
    src = rand_bitmap(rng, w, h, sbpv, values=[0, 127, 128, 200, 0xFFFF, 0x8410, rng.randint(0, 0xFFFF)])
    alg = rng.choice(["Atkinson", "FloydStenberg"])
    same = sbpv == 16 and rng.random() < 0.2
    if same:
        return Case([src], "bitmaptools.dither(b0, b0, displayio.Colorspace.%s, bitmaptools.DitherAlgorithm.%s)" % (
            space, alg), lambda bs: ref.dither(bs[0], bs[0], space, alg))
    dbpv = rng.choice([1, 16] * 8 + [8])
    dw, dh = (w, h) if rng.random() < 0.95 else (w + 1, h)
    dest = rand_bitmap(rng, dw, dh, dbpv, ro_chance=0.05)
    return Case([dest, src], "bitmaptools.dither(b0, b1, displayio.Colorspace.%s, bitmaptools.DitherAlgorithm.%s)" % (
        space, alg), lambda bs: ref.dither(bs[0], bs[1], space, alg))


# ---- filters -------------------------------------------------------------------------------------

def rgb_bitmap(rng, w=None, h=None, max_size=33):
    return rand_bitmap(rng, w, h, 16 if rng.random() < 0.95 else 8, max_size=max_size)


def rand_mask(rng, b):
    """None, or a mask of any depth, as large as the image or smaller."""
    if rng.random() < 0.6:
        return None
    w = b.w if rng.random() < 0.5 else rng.randint(0, b.w)
    h = b.h if rng.random() < 0.5 else rng.randint(0, b.h)
    return rand_bitmap(rng, w, h, rng.choice(DEPTHS), values=[0, 0, 0, 1, 3])


def filter_case(b, mask, call_args, model):
    bitmaps = [b] + ([mask] if mask is not None else [])
    mtext = ", mask=b1" if mask is not None else ""
    return Case(bitmaps, call_args % mtext, lambda bs: model(bs[0], bs[1] if mask is not None else None))


def gen_morph(rng):
    b = rgb_bitmap(rng, max_size=16)
    mask = rand_mask(rng, b)
    n = rng.choice([1, 9, 9, 9, 25, 49] + ([4, 8] if rng.random() < 0.05 else []))
    weights = [rng.choice([0, 1, 1, 2, -1, rng.randint(-9, 9)]) for _ in range(n)]
    if rng.random() < 0.05:
        weights[0] = rng.choice([100000, -100000, 2000000000])
    mul = rng.choice([None, None, rand_dyadic(rng, -2, 2), 1.0 / 8, 1048576.0])
    add = rng.choice([0, 0, rand_dyadic(rng, -1, 1), 0.5, 0.25])
    threshold = rng.random() < 0.3
    offset = rng.choice([0, 0, 1, -1, rng.randint(-300, 300), -2147483647, 2147483647])
    invert = rng.random() < 0.5
    seq = rng.choice(["list", "tuple"])
    wtext = repr(weights) if seq == "list" else repr(tuple(weights))
    call = "bitmapfilter.morph(b0, %s, %s, %s, %r, %d, %r%%s)" % (
        wtext, py_float(mul) if mul is not None else "None", py_float(add), threshold, offset, invert)
    return filter_case(b, mask, call, lambda bm, m: ref.morph(bm, weights, mul, add, threshold, offset, invert, m))


MIX_FIELDS = {"ChannelScale": 3, "ChannelScaleOffset": 6, "ChannelMixer": 9, "ChannelMixerOffset": 12}


def gen_mix(rng):
    b = rgb_bitmap(rng)
    mask = rand_mask(rng, b)
    kind = rng.choice(list(MIX_FIELDS))
    items = [rng.choice([0.0, 1.0, -1.0, 0.5, rand_dyadic(rng, -2, 2), rand_dyadic(rng, -40, 40, 2), 0.333984375, 100000.0, float("nan")]) for _ in range(MIX_FIELDS[kind])]
    call = "bitmapfilter.mix(b0, bitmapfilter.%s(%s)%%s)" % (kind, ", ".join(py_float(v) for v in items))
    return filter_case(b, mask, call, lambda bm, m: ref.mix(bm, kind, items, m))


def gen_solarize(rng):
    b = rgb_bitmap(rng)
    mask = rand_mask(rng, b)
    t = rng.choice([None, 0.5, 0.0, -0.5, rand_dyadic(rng, 0, 1, 8), 0.501953125, 1.0, 254.5 / 256, 16777216.0])
    if t is None:
        return filter_case(b, mask, "bitmapfilter.solarize(b0%s)", lambda bm, m: ref.solarize(bm, 0.5, m))
    return filter_case(b, mask, "bitmapfilter.solarize(b0, %s%%s)" % py_float(t),
                       lambda bm, m: ref.solarize(bm, t, m))


def gen_lookup(rng):
    b = rgb_bitmap(rng)
    mask = rand_mask(rng, b)
    shape = rng.choice(["one", "three", "shared"])
    fns = [lut_function(rng) for _ in range(3)]
    if shape == "one":
        text, fn = fns[0]
        call = "bitmapfilter.lookup(b0, %s%%s)" % text
        return filter_case(b, mask, call, lambda bm, m: ref.lookup(bm, fn, m))
    if shape == "shared":
        fns[2] = fns[0]
        setup_text = "f0 = %s; f1 = %s" % (fns[0][0], fns[1][0])
        call = "bitmapfilter.lookup(b0, (f0, f1, f0)%s)"
        c = filter_case(b, mask, call, lambda bm, m: ref.lookup(bm, (fns[0][1], fns[1][1], fns[0][1]), m))
        c.setup = [setup_text]
        return c
    call = "bitmapfilter.lookup(b0, (%s, %s, %s)%%s)" % tuple(f[0] for f in fns)
    return filter_case(b, mask, call, lambda bm, m: ref.lookup(bm, (fns[0][1], fns[1][1], fns[2][1]), m))


def lut_function(rng):
    """A channel function as Python text and as the model's callable over interpreter floats."""
    kind = rng.choice(["identity", "invert", "const", "scaled", "scaled"])
    F, box = ref.F, ref.box
    if kind == "identity":
        return "lambda x: x", lambda x: x
    if kind == "invert":
        return "lambda x: 1 - x", lambda x: box(F(1.0) - x)
    if kind == "const":
        c = rng.choice([0.0, 1.0, 2.0, 1.5, -0.09375, 0.5, 100.0, 8.0])
        return "lambda x: %s" % py_float(c), lambda x: F(c)
    a, c = rand_dyadic(rng, -2, 2, 3), rand_dyadic(rng, -1, 1, 3)
    return "lambda x: x * %s + %s" % (py_float(a), py_float(c)), lambda x: box(box(x * F(a)) + F(c))


def gen_false_color(rng):
    b = rgb_bitmap(rng)
    mask = rand_mask(rng, b)
    pal = [rng.randint(0, 0xFFFFFF) for _ in range(256)]
    c = filter_case(b, mask, "bitmapfilter.false_color(b0, p%s)", lambda bm, m: ref.false_color(bm, pal, m))
    c.setup = ["p = displayio.Palette(256)", "for i, v in enumerate(%r): p[i] = v" % pal]
    return c


BLEND_FUNCS = [
    ("lambda a, b: a", lambda a, b: a),
    ("lambda a, b: b", lambda a, b: b),
    ("lambda a, b: a * b", lambda a, b: ref.box(a * b)),
    ("lambda a, b: a + b", lambda a, b: ref.box(a + b)),
    ("lambda a, b: a - b", lambda a, b: ref.box(a - b)),
    ("lambda a, b: (a + b) * 0.5", lambda a, b: ref.box(ref.box(a + b) * ref.F(0.5))),
    ("lambda a, b: 1.5", lambda a, b: ref.F(1.5)),
]


def gen_blend(rng):
    w, h = rng.choice(SIZES), rng.choice(SIZES)
    bpv = 16 if rng.random() < 0.95 else 8
    srcs = [rand_bitmap(rng, w, h, bpv) for _ in range(3)]
    if rng.random() < 0.05:
        srcs[2] = rand_bitmap(rng, w + 1, h, bpv)
    mask = rand_mask(rng, srcs[0])
    bitmaps = srcs + ([mask] if mask is not None else [])
    mtext = ", mask=b3" if mask is not None else ""
    names = ["b0", "b1", "b2"]
    if rng.random() < 0.2:
        names[0] = rng.choice(["b1", "b2"])
    how = rng.random()
    if how < 0.4:
        table = bytes(rng.choice([0, 63, 64, 127, 200, 255, rng.randint(0, 63)]) for _ in range(4096))
        setup = ["t = %s" % buffer_expr(rng.choice(["bytes", "bytearray", "H"]), table)]
    else:
        text, fn = rng.choice(BLEND_FUNCS)
        table = ref.blend_precompute(fn)
        setup = ["t = %s" % text] if how < 0.7 else ["t = bitmapfilter.blend_precompute(%s)" % text]
    call = "bitmapfilter.blend(%s, b1, b2, t%s)" % (names[0], mtext)

    def model(bs):
        d = {"b0": bs[0], "b1": bs[1], "b2": bs[2]}[names[0]]
        ref.blend(d, bs[1], bs[2], table, bs[3] if mask is not None else None)
    return Case(bitmaps, call, model, setup=setup)


GENERATORS = {
    "fill_region": gen_fill_region, "replace_color": gen_replace_color, "boundary_fill": gen_boundary_fill,
    "draw_line": gen_draw_line, "draw_polygon": gen_draw_polygon, "draw_circle": gen_draw_circle,
    "blit": gen_blit, "rotozoom": gen_rotozoom, "arrayblit": gen_arrayblit, "readinto": gen_readinto,
    "alphablend": gen_alphablend, "dither": gen_dither, "morph": gen_morph, "mix": gen_mix,
    "solarize": gen_solarize, "lookup": gen_lookup, "false_color": gen_false_color, "blend": gen_blend,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pyrun")
    ap.add_argument("out_dir")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cases", type=int, default=30)
    ap.add_argument("--ops", default=",".join(GENERATORS))
    ap.add_argument("--fixed", action="store_true")
    ap.add_argument("--only", type=int)
    args = ap.parse_args()
    global STREAM_DIR
    STREAM_DIR = os.path.abspath(os.path.join(args.out_dir, "streams"))
    os.makedirs(STREAM_DIR, exist_ok=True)
    complaints = []
    if args.fixed:
        import bitmap_cases
        for name, cases in bitmap_cases.batches():
            complaints += check_cases(args.pyrun, cases, args.out_dir, name)
    else:
        for op in args.ops.split(","):
            rng = random.Random("%s/%d" % (op, args.seed))
            cases = [GENERATORS[op](rng) for _ in range(args.cases)]
            for i, c in enumerate(cases):
                c.note = "seed %d" % args.seed
            if args.only is not None:
                complaints += check_batch(args.pyrun, [cases[args.only]], args.out_dir, "%s_%d" % (op, args.seed),
                                          args.only)
            else:
                complaints += check_cases(args.pyrun, cases, args.out_dir, "%s_%d" % (op, args.seed))
    for c in complaints[:40]:
        print(c)
    if complaints:
        print("%d mismatches" % len(complaints))
        return 1
    print("all cases agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
