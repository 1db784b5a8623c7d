#!/usr/bin/env python3
"""bench_bitmaptools against NumPy on the same machine: each operation on 320 x 240 bitmaps, in
megapixels per second, with the ratio (ours / NumPy).

    bench/bitmaptools/compare.py [BUILD_DIR]"""
import math
import os
import subprocess
import sys
import time

import numpy as np

W, H = 320, 240
rng = np.random.default_rng(1)
l8_a = rng.integers(0, 256, (H, W), dtype=np.uint8)
l8_b = rng.integers(0, 256, (H, W), dtype=np.uint8)
c_a = rng.integers(0, 65536, (H, W), dtype=np.uint16)
c_b = rng.integers(0, 65536, (H, W), dtype=np.uint16)
out8 = np.zeros((H, W), dtype=np.uint8)
out16 = np.zeros((H, W), dtype=np.uint16)


def fill_region():
    out8[0:H, 0:W] = 7


def blit():
    out8[0:H, 0:W] = l8_a


def rotozoom(angle=np.float32(0.5), scale=np.float32(1.25)):
    c, s = np.float32(math.cos(angle)), np.float32(math.sin(angle))
    ys, xs = np.mgrid[0:H, 0:W].astype(np.float32)
    dx, dy = xs - np.float32(W // 2), ys - np.float32(H // 2)
    u = np.float32(W // 2) + (dx * c + dy * s) / scale
    v = np.float32(H // 2) + (dy * c - dx * s) / scale
    inside = (u >= 0) & (u < W) & (v >= 0) & (v < H)
    out8[inside] = l8_a[v[inside].astype(np.int32), u[inside].astype(np.int32)]


def alphablend_l8(f1=128, f2=128):
    sda = f1 * l8_a.astype(np.int32)
    sca = f2 * l8_b.astype(np.int32)
    blend = sca + (256 - f2) * sda // 256
    denom = f1 + f2 - f1 * f2 // 256
    out8[:] = np.clip(blend // denom, 0, 255)


def alphablend_rgb565(f1=128, f2=128):
    a, b = c_a.astype(np.int32), c_b.astype(np.int32)
    denom = f1 + f2 - f1 * f2 // 256
    q = []
    for mask, shift in ((0xF800, -8), (0x07E0, -3), (0x001F, 3)):
        c1 = (a & mask) >> -shift if shift < 0 else (a & mask) << shift
        c2 = (b & mask) >> -shift if shift < 0 else (b & mask) << shift
        blend = f2 * c2 + (256 - f2) * (f1 * c1) // 256
        q.append(np.clip(blend // denom, 0, 255))
    out16[:] = ((q[0] >> 3) << 11) | ((q[1] >> 2) << 5) | (q[2] >> 3)


def dither():
    v = c_a.astype(np.int32)
    r, g, b = (v >> 8) & 0xF8, (v >> 3) & 0xFC, (v << 3) & 0xFF
    lum = ((78 * r + 154 * g + 29 * b) // 256).astype(np.int32)
    cells = np.zeros((H + 1, W + 2), dtype=np.int32)
    cells[:H, 1:W + 1] = lum
    err = 0
    for y in range(H):
        row, below = cells[y], cells[y + 1]
        xs = range(W) if y % 2 == 0 else range(W - 1, -1, -1)
        step = 1 if y % 2 == 0 else -1
        for x in xs:
            value = row[x + 1] + err
            err = value - 255 if value > 127 else value
            below[x + 1 - step] += int(err * 48 / 256)
            below[x + 1] += int(err * 80 / 256)
            below[x + 1 + step] += int(err * 16 / 256)
            err = int(err * 112 / 256)


def rate(fn):
    fn()
    rounds, t0 = 0, time.perf_counter()
    while True:
        fn()
        rounds += 1
        elapsed = time.perf_counter() - t0
        if elapsed >= 0.25:
            return W * H * rounds / elapsed / 1e6


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build")
    ours = {}
    for line in subprocess.run([os.path.join(build, "bench_bitmaptools")], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        name, value = line.split()
        ours[name] = float(value)
    print("%-18s %12s %12s %8s" % ("operation", "ours Mpx/s", "NumPy Mpx/s", "ratio"))
    for name, fn in (("fill_region", fill_region), ("blit", blit), ("rotozoom", rotozoom),
                     ("alphablend_l8", alphablend_l8), ("alphablend_rgb565", alphablend_rgb565), ("dither", dither)):
        theirs = rate(fn)
        print("%-18s %12.2f %12.2f %8.2f" % (name, ours[name], theirs, ours[name] / theirs))


if __name__ == "__main__":
    main()
