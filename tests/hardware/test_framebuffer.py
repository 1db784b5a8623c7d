"""FramebufferDisplay over the memory-LCD frame buffer on the test board: the Sharp and JDI
frames the panel model decodes equal the Pillow render of each scene (rotations, partial
refreshes), the buffer's layout and the frames on the wire (VCOM, line addresses, lengths,
trailer), the classes' errors, a frame buffer cleared under its display, and the splash after a
run."""
import os
import sys
import textwrap

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import ATTEMPT, HardwareTest, main  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
import scenes  # noqa: E402

SHOW = """
import board, displayio, framebufferio, hashlib, sharpdisplay, testboard
displayio.release_displays()
def digest():
    return hashlib.new('sha256', testboard.panel_frame('memlcd')).digest().hex()
"""


class FramebufferTest(HardwareTest):
    def frames(self, jdi, cases):
        programs, want = [], []
        fmt = "rgbd" if jdi else "mono"
        for rotation, change in cases:
            w, h = (40, 24) if rotation in (0, 180) else (24, 40)
            scene = scenes.basic({"width": w, "height": h, "format": fmt, "rotation": rotation},
                                 scenes.PALETTE if jdi else scenes.MONO)
            lines = [SHOW, scenes.program(scene), """
fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI1(), board.LCD_CS, 40, 24, jdi_display=%s)
d = framebufferio.FramebufferDisplay(fb, rotation=%d, auto_refresh=False)
d.root_group = root
d.refresh()
# A new frame buffer starts its VCOM afresh, which may repeat the last frame's of the one before.
errors = testboard.panel('memlcd')[3]
print(digest())
""" % (jdi, rotation)]
            want.append(scenes.digest(scene))
            if change:
                scene["root"]["members"][0]["tilegrid"]["bitmap"]["values"][7] = 3
                scene["root"]["members"][1]["y"] = 6
                lines.append("root_0_b[7] = 3\nroot_1.y = 6\nd.refresh()\nprint(digest())\n")
                want.append(scenes.digest(scene))
            lines.append("print(testboard.panel('memlcd')[3] - errors)\n")
            want.append("0")
            programs.append("".join(lines))
        panel = "--panel=memlcd:width=40,height=24" + (",jdi=1" if jdi else "")
        got, log, status = self.run_programs(*programs, args=(panel,), timeout=60)
        self.assertEqual((got.split("\n")[:-1], status), (want, 0), log)

    def test_sharp_frames_equal_the_render(self):
        self.frames(False, [(0, True), (90, True), (180, False), (270, False)])

    def test_jdi_frames_equal_the_render(self):
        self.frames(True, [(0, True), (90, False)])

    def test_buffer_layout_and_wire_frames(self):
        self.assertRuns((SHOW, ATTEMPT, """
            import digitalio
            sd_cs = digitalio.DigitalInOut(board.SD_CS)
            sd_cs.switch_to_output(True)
            rec_cs = digitalio.DigitalInOut(board.SPI_REC_CS)
            rec_cs.switch_to_output(False)
            spi = board.SPI()
            fb = sharpdisplay.SharpMemoryFramebuffer(spi, board.TFT_DC, 400, 240)
            b = bytes(fb)
            print(len(b), b[0], b[1], b[53], b[105], b[52], b[-1], hex(b[1 + 239 * 52]))
            displayio.release_displays()
            fb = sharpdisplay.SharpMemoryFramebuffer(spi, board.TFT_DC, 176, 176, jdi_display=True)
            b = bytes(fb)
            print(len(b), b[0], b[1], b[91])
            displayio.release_displays()
            fb = sharpdisplay.SharpMemoryFramebuffer(spi, board.TFT_DC, 16, 8)
            d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
            g = displayio.Group()
            d.root_group = g
            testboard.spi_recorder_clear()
            d.refresh()
            d.refresh()
            first = testboard.spi_recorder_log()
            # The first frame is every row, whatever changed: 1 + 8 rows of 4 bytes + the trailer.
            print(len(first), hex(first[0]), first[1:5].hex(), first[-2:].hex())
            bm = displayio.Bitmap(2, 1, 2)
            p = displayio.Palette(2)
            p[1] = 0xFFFFFF
            g.append(displayio.TileGrid(bm, pixel_shader=p, x=3, y=5))
            d.refresh()
            testboard.spi_recorder_clear()
            bm[1] = 1
            d.refresh()
            log = testboard.spi_recorder_log()
            print(log.hex())
            print(d.width, d.height, d.rotation, d.auto_refresh, d.framebuffer is fb)
        """), """\
            12482 128 128 64 192 0 0 0xf
            15842 144 1 2
            34 0xc0 80000000 0000
            c06008000000
            16 8 0 False True
        """)

    def test_class_errors_and_a_cleared_frame_buffer(self):
        got, log, status = self.run_programs((SHOW, ATTEMPT, """
            spi = board.SPI1()
            for f in (lambda: sharpdisplay.SharpMemoryFramebuffer(spi, 5, 8, 8),
                      lambda: sharpdisplay.SharpMemoryFramebuffer(board.I2C(), board.LCD_CS, 8, 8),
                      lambda: sharpdisplay.SharpMemoryFramebuffer(spi, board.LCD_CS),
                      lambda: sharpdisplay.SharpMemoryFramebuffer(spi, board.LCD_CS, 0, 0),
                      lambda: sharpdisplay.SharpMemoryFramebuffer(spi, board.LCD_CS, -1, 5),
                      lambda: sharpdisplay.SharpMemoryFramebuffer(spi, board.LCD_CS, 65535, 65535),
                      lambda: sharpdisplay.SharpMemoryFramebuffer(spi, board.LCD_CS, 400, 256, jdi_display=True),
                      lambda: framebufferio.FramebufferDisplay(42),
                      lambda: framebufferio.FramebufferDisplay(bytearray(4), rotation=45)):
                attempt(f)
            fb = sharpdisplay.SharpMemoryFramebuffer(spi, board.LCD_CS, 40, 24)
            attempt(lambda: sharpdisplay.SharpMemoryFramebuffer(spi, board.LCD_CS, 8, 8))
            d = framebufferio.FramebufferDisplay(fb, rotation=-90, auto_refresh=False)
            print(d.rotation, d.width, d.height)
            attempt(lambda: framebufferio.FramebufferDisplay(fb))
            g = displayio.Group()
            outer = displayio.Group()
            outer.append(g)
            for f in (lambda: d.show(g), lambda: setattr(d, 'root_group', g), lambda: d.brightness,
                      lambda: setattr(d, 'brightness', 1.5), lambda: setattr(d, 'brightness', float('nan')),
                      lambda: setattr(d, 'brightness', 0.5),
                      lambda: d.fill_row(0, bytearray(100)), lambda: d.refresh(target_frames_per_second=0),
                      lambda: framebufferio.FramebufferDisplay.refresh(fb)):
                attempt(f)
            d.rotation = 100
            print(d.rotation, d.width, d.height)
            d.refresh()
            frames = testboard.panel('memlcd')[2]
            fb.deinit()
            print(type(fb).__name__, d.refresh(), testboard.panel('memlcd')[2] == frames)
            attempt(lambda: fb.deinit())
        """), """
            import displayio, framebufferio, sharpdisplay, board
            # The display let its cleared frame buffer go at the end of the run: the slots are free.
            fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI1(), board.LCD_CS, 40, 24)
            d = framebufferio.FramebufferDisplay(fb)
            print(d.width, d.auto_refresh)
        """, args=("--panel=memlcd:width=40,height=24",))
        self.assertEqual((got, status), (textwrap.dedent("""\
            TypeError chip_select must be of type Pin, not int
            TypeError spi_bus must be of type SPI, not I2C
            TypeError 'width' argument required
            ValueError width must be 1-32767
            ValueError width must be 1-32767
            ValueError width must be 1-32767
            ValueError height must be 1-255
            TypeError 'int' object does not support 'protocol_framebuffer'
            ValueError Display rotation must be in 90 degree increments
            RuntimeError Too many display busses; forgot displayio.release_displays() ?
            270 24 40
            RuntimeError Too many displays
            AttributeError .show(x) removed. Use .root_group = x
            ValueError Group already used
            RuntimeError Brightness not adjustable
            ValueError brightness must be 0-1
            ValueError brightness must be 0-1
            RuntimeError Brightness not adjustable
            ValueError Display must have a 16 bit colorspace.
            ValueError target_frames_per_second must be >= 1
            TypeError self must be of type FramebufferDisplay, not SharpMemoryFramebuffer
            90 24 40
            NoneType True True
            AttributeError 'NoneType' object has no attribute 'deinit'
            40 True
        """), 0), log)


if __name__ == "__main__":
    main()
