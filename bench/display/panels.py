#!/usr/bin/env python3
"""Full refreshes of panels on the test board, by hand: python3 bench/display/panels.py build/tarnwick-test

For a 320 x 240 TFT (FourWire, 24 MHz), a 128 x 64 OLED (I2C at the bus's rate) and a 400 x 240
memory LCD (2 MHz): the panel bytes of one full refresh, the host time per refresh (a run with the
refreshes less the same run without them) as panel bytes per host second and against a memcpy of as
many bytes, and the simulated time per refresh against the wire time (bytes x 8 / clock; 9 bits a
byte on I2C, with its acknowledge).
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.argv[1:] = [sys.argv[1], sys.argv[1]] if len(sys.argv) > 1 else ["build/tarnwick-test"] * 2
import boardtest  # noqa: E402

REFRESHES = 20
PANELS = {
    "tft": ("--panel=tft:width=320,height=240", 320 * 240 * 2, 24_000_000, """
bus = fourwire.FourWire(board.SPI1(), command=board.TFT_DC, chip_select=board.TFT_CS, baudrate=24000000)
d = busdisplay.BusDisplay(bus, b'', width=320, height=240, auto_refresh=False)
""", 320, 240),
    "oled": ("--panel=oled:width=128,height=64", 128 * 64 // 8, 100_000, """
bus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3D)
d = busdisplay.BusDisplay(bus, b'\\x20\\x01\\x00', width=128, height=64, color_depth=1, grayscale=True,
    pixels_in_byte_share_row=False, single_byte_bounds=True, data_as_commands=True, set_column_command=0x21,
    set_row_command=0x22, auto_refresh=False)
""", 128, 64),
    "memlcd": ("--panel=memlcd:width=400,height=240", 240 * 52 + 2, 2_000_000, """
fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI1(), board.LCD_CS, 400, 240)
d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
""", 400, 240),
}

PROGRAM = """
import board, busdisplay, displayio, fourwire, framebufferio, i2cdisplaybus, sharpdisplay, testboard
displayio.release_displays()
%s
g = displayio.Group()
b = displayio.Bitmap(%d, %d, 2)
p = displayio.Palette(2)
p[1] = 0xFFFFFF
g.append(displayio.TileGrid(b, pixel_shader=p))
d.root_group = g
t0 = testboard.now_us()
for i in range(%d):
    b.fill(i & 1)
    d.refresh()
print('sim_us', testboard.now_us() - t0)
"""


class Bench(boardtest.HardwareTest):
    def runTest(self):
        pass

    def run(self, kind, refreshes):
        arg, nbytes, clock, setup, w, h = PANELS[kind]
        t0 = time.perf_counter()
        out, log, status = self.run_programs(PROGRAM % (setup, w, h, refreshes), args=(arg,), timeout=600)
        host = time.perf_counter() - t0
        if status != 0 or "sim_us" not in out:
            sys.exit("%s: the run failed\n%s%s" % (kind, out, log))
        return host, int(out.split()[-1])


def memcpy_seconds(nbytes):
    src, dst = bytearray(nbytes), bytearray(nbytes)
    t0 = time.perf_counter()
    for _ in range(100):
        dst[:] = src
    return (time.perf_counter() - t0) / 100


def main():
    bench = Bench()
    for kind, (_, nbytes, clock, *_rest) in PANELS.items():
        bench.setUp()
        try:
            base, _ = bench.run(kind, 0)
            host, sim_us = bench.run(kind, REFRESHES)
        finally:
            bench.tearDown()
        per_refresh = max(host - base, 1e-9) / REFRESHES
        wire_us = nbytes * (9 if kind == "oled" else 8) / clock * 1e6
        print("%-6s %7d bytes  %8.3f ms host  %6.1f MB/s  %7.0fx memcpy  sim %9.0f us  wire %9.0f us  sim/wire %.2f"
              % (kind, nbytes, per_refresh * 1e3, nbytes / per_refresh / 1e6, per_refresh / memcpy_seconds(nbytes),
                 sim_us / REFRESHES, wire_us, sim_us / REFRESHES / wire_us))


if __name__ == "__main__":
    main()
