#!/usr/bin/env python3
"""bench_images against Pillow on the same machine and the same files: GIF frames played per second
(Pillow: seek and load), JPEG megapixels per second at scales 0 and 3 (Pillow: load, with draft()
for scale 3), and GifWriter frames per second (Pillow: saving the same frames as a P-mode GIF with
the writer's 128-colour table), each with the ratio (ours / Pillow).

    bench/images/compare.py [BUILD_DIR]"""
import io
import os
import random
import subprocess
import sys
import tempfile
import time

from PIL import Image

W, H, FRAMES = 320, 240, 8


def rate(fn, units):
    fn()
    rounds, t0 = 0, time.perf_counter()
    while True:
        fn()
        rounds += 1
        elapsed = time.perf_counter() - t0
        if elapsed >= 0.5:
            return units * rounds / elapsed


def make_files(folder):
    rnd = random.Random(1)
    table = [v for i in range(128) for v in (85 * ((i >> 5) & 3), (255 * ((i >> 2) & 7) + 3) // 7, 85 * (i & 3))]
    frames = []
    for f in range(FRAMES):
        im = Image.new("P", (W, H))
        im.putpalette(table)
        # Blocks of colour with some noise: a picture LZW can work on.
        im.putdata([((x // 16 + y // 16 + f) * 7 + (rnd.random() < 0.1)) % 128 for y in range(H) for x in range(W)])
        frames.append(im)
    gif = os.path.join(folder, "bench.gif")
    frames[0].save(gif, save_all=True, append_images=frames[1:], duration=100, loop=0, optimize=False,
                   disposal=1)
    photo = Image.new("RGB", (W, H))
    photo.putdata([(x * 255 // W, y * 255 // H, (x ^ y) & 255) for y in range(H) for x in range(W)])
    jpg = os.path.join(folder, "bench.jpg")
    photo.save(jpg, quality=90)
    return gif, jpg, frames


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build")
    with tempfile.TemporaryDirectory() as folder:
        gif, jpg, frames = make_files(folder)
        ours = {}
        out = subprocess.run([os.path.join(build, "bench_images"), gif, jpg], capture_output=True, text=True,
                             check=True).stdout
        for line in out.splitlines():
            name, value = line.split()
            ours[name] = float(value)
        with open(gif, "rb") as f:
            gif_data = f.read()
        with open(jpg, "rb") as f:
            jpg_data = f.read()

        player = Image.open(io.BytesIO(gif_data))
        state = {"n": 0}

        def play():
            state["n"] = (state["n"] + 1) % FRAMES
            player.seek(state["n"])
            player.load()

        def jpeg(scale):
            def run():
                im = Image.open(io.BytesIO(jpg_data))
                if scale:
                    im.draft("RGB", (W >> scale, H >> scale))
                im.load()
            return run

        def write():
            frames[0].save(io.BytesIO(), "GIF", optimize=False)

        mpx = W * H / 1e6
        rows = (("gif_play", "frames/s", rate(play, 1)), ("jpeg_scale0", "Mpx/s", rate(jpeg(0), mpx)),
                ("jpeg_scale3", "Mpx/s", rate(jpeg(3), mpx)), ("gifwriter", "frames/s", rate(write, 1)))
    print("%-12s %-9s %12s %12s %8s" % ("work", "unit", "ours", "Pillow", "ratio"))
    for name, unit, theirs in rows:
        print("%-12s %-9s %12.2f %12.2f %8.2f" % (name, unit, ours[name], theirs, ours[name] / theirs))


if __name__ == "__main__":
    main()
