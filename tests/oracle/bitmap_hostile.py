#!/usr/bin/env python3
"""Every function of bitmaptools and bitmapfilter called with hostile arguments under pyrun:
wrong types, huge and negative numbers, NaN, empty, read-only and released bitmaps, bitmaps as
their own sources and masks. Each call ends in a result or an exception, never a crash or a hang.

    bitmap_hostile.py PYRUN OUT_DIR [--seeds N] [--first S] [--calls N]"""
import argparse
import os
import random
import subprocess
import sys

PRELUDE = '''import array, io, displayio, bitmaptools, bitmapfilter
bms = []
for w, h, vc in %r:
    bms.append(displayio.Bitmap(w, h, vc))
for i, b in enumerate(bms):
    for k in range(0, b.width * b.height, 3):
        b[k] = (k * 2654435761 >> 7) %% (1 << b.bits_per_value)
bms[-1].deinit()
pal = displayio.Palette(256)
def call(f, *a, **k):
    try:
        f(*a, **k)
    except Exception as e:
        pass
'''

VALUES = ["0", "1", "-1", "2", "7", "255", "256", "65535", "65536", "32767", "32768", "-32768", "-32769",
          "2**31-1", "-2**31+1", "2**40", "-2**40", "0.5", "-0.5", "1.5", "1e30", "-1e30", "float('nan')",
          "float('inf')", "None", "True", "''", "'ab'", "()", "(1,)", "(1, 2)", "(1, 2, 3)", "[3, 4]",
          "[1] * 9", "[1, 0, -1] * 3", "{}", "b''", "bytes(8)", "bytearray(4096)", "bytes(4096)",
          "array.array('h', [1, -5, 40000 - 65536])", "array.array('f', [1.5, 2])", "array.array('q', [7, 9])",
          "memoryview(bytes(16))", "io.BytesIO(bytes(100))", "pal", "lambda *a: 0.5", "lambda *a: None",
          "lambda *a: 2**40", "abs", "displayio.Colorspace.RGB565", "displayio.Colorspace.L8",
          "displayio.Colorspace.BGR565_SWAPPED", "displayio.Colorspace.RGB888",
          "bitmaptools.BlendMode.Screen", "bitmaptools.DitherAlgorithm.FloydStenberg",
          "bitmapfilter.ChannelScale(1, 2, 3)", "bitmapfilter.ChannelMixerOffset(*range(12))",
          "bitmapfilter.ChannelScaleOffset(0.5, 'x', 1, 1, 1, 1)"]

FUNCTIONS = {
    "bitmaptools.readinto": ["bitmap", "file", "bits_per_pixel", "element_size", "reverse_pixels_in_element",
                             "swap_bytes_in_element", "reverse_rows"],
    "bitmaptools.rotozoom": ["dest_bitmap", "source_bitmap", "*ox", "*oy", "*dest_clip0", "*dest_clip1", "*px",
                             "*py", "*source_clip0", "*source_clip1", "*angle", "*scale", "*skip_index"],
    "bitmaptools.arrayblit": ["bitmap", "data", "x1", "y1", "x2", "y2", "skip_index"],
    "bitmaptools.alphablend": ["dest_bitmap", "source_bitmap_1", "source_bitmap_2", "colorspace", "factor_1",
                               "factor_2", "*blendmode", "*skip_source1_index", "*skip_source2_index", "*mask"],
    "bitmaptools.replace_color": ["bitmap", "old_color", "new_color"],
    "bitmaptools.fill_region": ["dest_bitmap", "x1", "y1", "x2", "y2", "value"],
    "bitmaptools.boundary_fill": ["dest_bitmap", "x", "y", "fill_color_value", "replaced_color_value"],
    "bitmaptools.draw_line": ["dest_bitmap", "x1", "y1", "x2", "y2", "value"],
    "bitmaptools.draw_polygon": ["dest_bitmap", "xs", "ys", "value", "close"],
    "bitmaptools.draw_circle": ["dest_bitmap", "x", "y", "radius", "value"],
    "bitmaptools.blit": ["dest_bitmap", "source_bitmap", "x", "y", "x1", "y1", "x2", "y2", "*skip_source_index",
                         "*skip_dest_index"],
    "bitmaptools.dither": ["dest_bitmap", "source_bitmap", "source_colorspace", "algorithm"],
    "bitmapfilter.morph": ["bitmap", "weights", "mul", "add", "threshold", "offset", "invert", "mask"],
    "bitmapfilter.mix": ["bitmap", "weights", "mask"],
    "bitmapfilter.solarize": ["bitmap", "threshold", "mask"],
    "bitmapfilter.false_color": ["bitmap", "palette", "mask"],
    "bitmapfilter.lookup": ["bitmap", "lookup", "mask"],
    "bitmapfilter.blend": ["dest", "src1", "src2", "lookup", "mask"],
    "bitmapfilter.blend_precompute": ["lookup", "table"],
}

BITMAP_WORDS = ("bitmap", "dest", "src", "source", "mask")


def arg_value(rng, name, n_bitmaps):
    if any(w in name for w in BITMAP_WORDS) and rng.random() < 0.8:
        return "bms[%d]" % rng.randrange(n_bitmaps)
    return rng.choice(VALUES)


def program(rng, calls):
    shapes = [(rng.choice([0, 1, 3, 8, 17, 33]), rng.choice([0, 1, 2, 9, 20]), rng.choice([2, 4, 16, 256, 65536]))
              for _ in range(6)] + [(4, 4, 65536)]
    lines = [PRELUDE % (shapes,)]
    for _ in range(calls):
        name = rng.choice(list(FUNCTIONS))
        params = FUNCTIONS[name]
        n = rng.randint(0, len(params))
        pos, kw = [], []
        for p in params[:n]:
            value = arg_value(rng, p, len(shapes))
            if p.startswith("*") or rng.random() < 0.2:
                kw.append("%s=%s" % (p.lstrip("*"), value))
            else:
                pos.append(value)
        if rng.random() < 0.05:
            kw.append("bogus=1")
        lines.append("call(%s)" % ", ".join([name] + pos + kw))
    lines.append("print('done')")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pyrun")
    ap.add_argument("out_dir")
    ap.add_argument("--seeds", type=int, default=10)
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--calls", type=int, default=300)
    args = ap.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    failures = 0
    for seed in range(args.first, args.first + args.seeds):
        path = os.path.join(args.out_dir, "hostile_%d.py" % seed)
        with open(path, "w") as f:
            f.write(program(random.Random(seed), args.calls))
        try:
            r = subprocess.run([args.pyrun, path], capture_output=True, text=True, timeout=60)
            ok = r.returncode == 0 and r.stdout.endswith("done\n")
            detail = "exit %d\n%s" % (r.returncode, (r.stdout + r.stderr)[-1500:])
        except subprocess.TimeoutExpired:
            ok, detail = False, "no end within 60 s"
        if not ok:
            failures += 1
            print("seed %d (%s): %s" % (seed, path, detail))
    if failures:
        return 1
    print("%d programs of %d hostile calls ended cleanly" % (args.seeds, args.calls))
    return 0


if __name__ == "__main__":
    sys.exit(main())
