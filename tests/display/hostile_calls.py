#!/usr/bin/env python3
"""The displayio classes and the memory display called with hostile arguments under pyrun: every
call ends in a result or a Python exception, never a crash. Each call is one printed line, so the
last line of a failed run's log is its repro.

    hostile_calls.py PYRUN OUT_DIR [--seeds N] [--calls N]"""
import os
import random
import subprocess
import sys

SETUP = '''import gc
import displayio
import _memdisplay
def fresh():
    b = displayio.Bitmap(6, 4, 16)
    p = displayio.Palette(4)
    c = displayio.ColorConverter()
    t = displayio.TileGrid(b, pixel_shader=p, tile_width=3, tile_height=2, width=2, height=2)
    g = displayio.Group()
    g.append(t)
    d = _memdisplay.MemoryDisplay(16, 8, color_depth=4)
    d.root_group = g
    return b, p, c, t, g, d
class Sub(displayio.Group):
    def __init__(self):
        pass
class BSub(displayio.Bitmap):
    def __init__(self, *args):
        pass
class TSub(displayio.TileGrid):
    def __init__(self, *args, **kwargs):
        pass
class Idx:
    def __index__(self):
        return 2**40
    def __int__(self):
        return -2**31
b, p, c, t, g, d = fresh()
'''

VALUES = ['0', '1', '-1', '2**15', '2**16', '2**31', '-2**31', '2**64', '-2**63', '65535', '32767', '-32768',
          '1.5', "'ab'", "b'\\xff\\x00\\x00'", 'None', 'True', '()', '(1,)', '(1, 2)', '(-1, -1)', '(2**40, 0)',
          '[0, 0, 0]', 'slice(0, 2)', 'Idx()', 'b', 'p', 'c', 't', 'g', 'd', 'Sub()', 'BSub(4, 4, 2)', 'TSub(b, pixel_shader=p)',
          'displayio.Colorspace.L8', 'bytearray(4)', 'memoryview(b)', 'displayio.Group', 'object()',
          '[t]', '{1: 2}', "float('nan')"]

CALLS = [
    'displayio.Bitmap({0}, {1}, {2})', 'displayio.Palette({0})', 'displayio.Palette({0}, dither={1})',
    'displayio.ColorConverter(input_colorspace={0})', 'displayio.ColorConverter(dither={0})',
    'displayio.TileGrid({0}, pixel_shader={1})', 'displayio.TileGrid(b, pixel_shader=p, width={0}, height={1})',
    'displayio.TileGrid(b, pixel_shader=p, tile_width={0}, tile_height={1}, default_tile={2})',
    'displayio.TileGrid(b, pixel_shader=p, x={0}, y={1})', 'displayio.Group(scale={0}, x={1}, y={2})',
    'displayio.OnDiskBitmap({0})', '_memdisplay.MemoryDisplay({0}, {1})',
    '_memdisplay.MemoryDisplay(8, 8, rotation={0}, color_depth={1})',
    '_memdisplay.MemoryDisplay(8, 8, color_depth=1, bytes_per_cell={0}, pixels_in_byte_share_row={1})',
    'b[{0}]', 'b[{0}] = {1}', 'del b[{0}]', 'b.fill({0})', 'b.dirty({0}, {1}, {2}, {0})', 'b.dirty(x2={0})',
    'memoryview(b)[{0}] = 255', 'b.deinit()', 'p[{0}]', 'p[{0}] = {1}', 'p.make_transparent({0})',
    'p.make_opaque({0})', 'p.is_transparent({0})', 'p.dither = {0}', 'c.convert({0})', 'c.make_transparent({0})',
    'c.make_opaque({0})', 't[{0}]', 't[{0}] = {1}', 't.x = {0}', 't.y = {0}', 't.flip_x = {0}',
    't.transpose_xy = {0}', 't.hidden = {0}', 't.bitmap = {0}', 't.pixel_shader = {0}', 't.contains({0})',
    '_memdisplay.top_left({0}, {1}, {2})', '_memdisplay.top_left({0})', 'g.append({0})', 'g.insert({0}, {1})',
    'g.pop({0})', 'g.remove({0})', 'g.index({0})', 'g[{0}]', 'g[{0}] = {1}', 'del g[{0}]', 'g.scale = {0}',
    'g.x = {0}', 'g.hidden = {0}', 'g.sort(key={0})', 'len(g)', 'list(g)', 'd.root_group = {0}',
    'd.rotation = {0}', 'd.refresh()', 'd.frame', 'displayio.Bitmap.fill({0}, {1})',
    'displayio.TileGrid.contains({0}, {1})', 'displayio.Group.append({0}, {1})', 'b, p, c, t, g, d = fresh()',
    'gc.collect()',
]


def program(seed, calls):
    rng = random.Random(seed)
    lines = [SETUP]
    for i in range(calls):
        call = rng.choice(CALLS).format(*(rng.choice(VALUES) for _ in range(3)))
        lines.append('print(%d, %r)' % (i, call))
        lines.append('try:\n    exec(%r)\nexcept Exception:\n    pass' % call)
    lines.append("print('done')")
    return '\n'.join(lines)


def main():
    pyrun, out_dir = sys.argv[1], sys.argv[2]
    seeds, calls = 8, 400
    args = sys.argv[3:]
    while args:
        if args[0] == '--seeds':
            seeds = int(args[1])
        elif args[0] == '--calls':
            calls = int(args[1])
        args = args[2:]
    os.makedirs(out_dir, exist_ok=True)
    failed = []
    for seed in range(1, seeds + 1):
        path = os.path.join(out_dir, 'hostile_%d.py' % seed)
        with open(path, 'w') as f:
            f.write(program(seed, calls))
        result = subprocess.run([pyrun, path], capture_output=True, text=True, timeout=120)
        if result.returncode != 0 or not result.stdout.endswith('done\n'):
            last = result.stdout.strip().splitlines()[-1:] or ['(no output)']
            failed.append('seed %d exit %d after %s' % (seed, result.returncode, last[0]))
    if failed:
        print('\n'.join(failed))
        sys.exit(1)
    print('%d runs of %d hostile calls ended cleanly' % (seeds, calls))


if __name__ == '__main__':
    main()
