"""BusDisplay on the panel models of the test board: every frame equals the independent Pillow
render of its scene (rotations, partial refreshes, a moved group, RGB565 over FourWire with a D/C
line and in 9-bit words, mono over I2C in windows and in SH1107 pages, fill_row); partial refreshes
counted and dumped as pictures of their own; the class's errors with the slot given back; pacing
and the minimum frame rate; brightness; a bus the program holds; the splash back on the panel after
a run. A board whose program made a display leaves once nothing else can happen, and waits for input
without running its clock on."""
import hashlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_console import Board  # noqa: E402
from boardtest import ATTEMPT, TEST_BOARD, HardwareTest, main  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
import scenes  # noqa: E402

TFT = "--panel=tft:width=64,height=48"
OLED = "--panel=oled:width=64,height=32"

SHOW = """
import board, busdisplay, displayio, fourwire, hashlib, i2cdisplaybus, testboard
displayio.release_displays()
def digest(kind):
    return hashlib.new('sha256', testboard.panel_frame(kind)).digest().hex()
"""
TFT_BUS = "fourwire.FourWire(board.SPI1(), command=board.TFT_DC, chip_select=board.TFT_CS, reset=board.TFT_RESET)"
NINE_BIT_BUS = "fourwire.FourWire(board.SPI1(), chip_select=board.TFT_CS, reset=board.TFT_RESET)"
OLED_BUS = "i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3D, reset=board.OLED_RESET)"
# Horizontal addressing, as an SSD1306 is set up; an SH1107 keeps its page addressing.
SSD1306 = ("b'\\xae\\x00\\x20\\x01\\x00\\xaf\\x00', color_depth=1, grayscale=True, pixels_in_byte_share_row=False, "
           "single_byte_bounds=True, data_as_commands=True, set_column_command=0x21, set_row_command=0x22")
SH1107 = ("b'\\xae\\x00\\xaf\\x00', color_depth=1, grayscale=True, pixels_in_byte_share_row=False, "
          "single_byte_bounds=True, data_as_commands=True, SH1107_addressing=True")


def size(rotation, w, h):
    return (w, h) if rotation in (0, 180) else (h, w)


class BusDisplayTest(HardwareTest):
    def frames(self, cases, args):
        """cases: (kind, bus, display arguments, scene, changes); changes are (statement, new scene)
        pairs applied and refreshed one after the other. Each case runs in a program of its own."""
        programs, want = [], []
        for kind, bus, display_args, scene, changes in cases:
            d = scene["display"]
            lines = [SHOW, scenes.program(scene),
                     "d = busdisplay.BusDisplay(%s, %s, width=%d, height=%d, rotation=%d, auto_refresh=False)\n"
                     % (bus, display_args, d["width"], d["height"], d.get("rotation", 0)),
                     "d.root_group = root\nd.refresh()\nprint(digest(%r))\n" % kind]
            want.append(scenes.digest(scene))
            for statement, changed in changes:
                lines.append("%s\nd.refresh()\nprint(digest(%r))\n" % (statement, kind))
                want.append(scenes.digest(changed))
            lines.append("print(testboard.panel(%r)[3], testboard.panel_log(%r).count('unknown'))\n" % (kind, kind))
            want.append("0 0")
            programs.append("".join(lines))
        got, log, status = self.run_programs(*programs, args=args, timeout=60)
        self.assertEqual((got.split("\n")[:-1], status), (want, 0), log)

    def test_tft_and_oled_frames_equal_the_render(self):
        cases = []
        for rotation in (0, 90, 180, 270):
            w, h = size(rotation, 64, 48)
            scene = scenes.basic({"width": w, "height": h, "format": "rgb565", "rotation": rotation})
            changes = []
            if rotation in (0, 90):
                dotted = scenes.basic(scene["display"])
                dotted["root"]["members"][0]["tilegrid"]["bitmap"]["values"][5] = 3
                moved = scenes.basic(scene["display"])
                moved["root"]["members"][0]["tilegrid"]["bitmap"]["values"][5] = 3
                moved["root"]["members"][1]["x"] = 9
                changes = [("root_0_b[5] = 3", dotted), ("root_1.x = 9", moved)]
            cases.append(("tft", TFT_BUS, "b''", scene, changes))
        for rotation in (0, 90):
            w, h = size(rotation, 64, 32)
            scene = scenes.basic({"width": w, "height": h, "format": "mono", "rotation": rotation}, scenes.MONO)
            cases.append(("oled", OLED_BUS, SSD1306, scene, []))
        self.frames(cases, (TFT, OLED))

    def test_nine_bit_words_and_sh1107_pages(self):
        tft = scenes.basic({"width": 64, "height": 48, "format": "rgb565", "rotation": 180})
        oled = scenes.basic({"width": 32, "height": 64, "format": "mono", "rotation": 90}, scenes.MONO)
        moved = scenes.basic(oled["display"], scenes.MONO)
        moved["root"]["members"][1]["y"] = 4
        self.frames([("tft", NINE_BIT_BUS, "b''", tft, []),
                     ("oled", OLED_BUS, SH1107, oled, [("root_1.y = 4", moved)])],
                    (TFT + ",ninebit=1", OLED + ",sh1107=1"))

    def test_fill_row_equals_the_render(self):
        # The row is a row of the panel's own coordinates, as wide as the display is seen.
        scene = scenes.basic({"width": 48, "height": 64, "format": "rgb565", "rotation": 270})
        rgb = scenes.render_ref.render(scene)
        want = []
        for y in (0, 5, 9):
            row = b"".join(((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)).to_bytes(2, "big")
                           for r, g, b in (rgb.getpixel((x, y)) for x in range(48)))
            want.append(row.hex())
        program = "".join([SHOW, scenes.program(scene), """
d = busdisplay.BusDisplay(%s, b'', width=48, height=64, rotation=270, auto_refresh=False)
d.root_group = root
for y in (0, 5, 9):
    buf = bytearray(96)
    print(d.fill_row(y, buf) is buf and buf.hex())
""" % TFT_BUS])
        got, log, status = self.run_programs(program, args=(TFT,))
        self.assertEqual((got.split("\n")[:-1], status), (want, 0), log)

    def test_class_errors(self):
        self.assertRuns((SHOW, ATTEMPT, """
            bus = %s
            def make(**kw):
                args = dict(width=64, height=48)
                args.update(kw)
                init = args.pop('init', b'')
                return busdisplay.BusDisplay(args.pop('bus', bus), init, **args)
            for kw in (dict(rotation=45), dict(SH1107_addressing=True), dict(init=b'\\x01\\x05\\x00'),
                       dict(init=b'\\x01\\x80'), dict(init=b'\\x01'), dict(native_frames_per_second=0),
                       dict(backlight_pin=5), dict(brightness='x'), dict(init=5), dict(bus=42),
                       dict(bus=board.SPI1()), dict(color_depth=0), dict(width=0, height=0), dict(width=-1, height=5),
                       dict(width=65535, height=65535), dict(height=32768)):
                attempt(lambda: make(**kw))
            d = make(rotation=-90)
            print(d.rotation, d.width, d.height, d.brightness)
            attempt(lambda: make())
            g = displayio.Group()
            outer = displayio.Group()
            outer.append(g)
            for f in (lambda: d.show(g), lambda: setattr(d, 'root_group', g), lambda: setattr(d, 'root_group', 5),
                      lambda: setattr(d, 'brightness', 1.5), lambda: setattr(d, 'brightness', float('nan')),
                      lambda: setattr(d, 'brightness', 0.5),
                      lambda: d.refresh(target_frames_per_second=0), lambda: d.refresh(5),
                      lambda: d.fill_row(0, bytearray(95)), lambda: d.fill_row(0, bytes(96)),
                      lambda: busdisplay.BusDisplay.refresh(5), lambda: busdisplay.BusDisplay.fill_row(bus, 0, b'')):
                attempt(f)
            for r in (45, 360 + 90, -90, 1000):
                d.rotation = r
                print(d.rotation, d.width, d.height)
            displayio.release_displays()
            bus = %s
            d = make(color_depth=8, brightness_command=0x51, brightness=0.5)
            attempt(lambda: d.fill_row(0, bytearray(200)))
            print(d.brightness)
        """ % (TFT_BUS, TFT_BUS)), """\
            ValueError Display rotation must be in 90 degree increments
            ValueError color_depth must be 1 when SH1107_addressing is True
            ValueError Invalid init_sequence
            ValueError Invalid init_sequence
            ValueError Invalid init_sequence
            ValueError native_frames_per_second must be 1-65535
            TypeError backlight_pin must be of type Pin, not int
            TypeError can't convert str to float
            TypeError object with buffer protocol required
            ValueError Unsupported display bus type
            ValueError Unsupported display bus type
            ValueError color_depth must be 1-32
            ValueError width must be 1-32767
            ValueError width must be 1-32767
            ValueError width must be 1-32767
            ValueError height must be 1-32767
            270 64 48 0.0
            RuntimeError Too many displays
            AttributeError .show(x) removed. Use .root_group = x
            ValueError Group already used
            ValueError Must be a Group subclass.
            ValueError brightness must be 0-1
            ValueError brightness must be 0-1
            RuntimeError Brightness not adjustable
            ValueError target_frames_per_second must be >= 1
            TypeError extra positional arguments given
            ValueError Buffer too small
            TypeError object with buffer protocol required
            TypeError self must be of type BusDisplay, not int
            TypeError self must be of type BusDisplay, not FourWire
            0 48 64
            90 64 48
            270 64 48
            270 64 48
            ValueError Display must have a 16 bit colorspace.
            0.5
        """, args=(TFT,))

    def test_pacing_and_brightness(self):
        self.assertRuns((SHOW, ATTEMPT, """
            import time
            bus = %s
            d = busdisplay.BusDisplay(bus, b'\\x11\\x80\\xff\\x3a\\x01\\x55', width=64, height=48, auto_refresh=False,
                                      brightness_command=0x51, brightness=0.5)
            print(d.brightness, d.auto_refresh)
            t0 = time.monotonic_ns()
            print(d.refresh(target_frames_per_second=60), d.refresh(target_frames_per_second=60),
                  d.refresh(target_frames_per_second=60))
            print(d.refresh(), d.refresh(target_frames_per_second=-1))
            time.sleep(0.2)
            attempt(lambda: d.refresh(target_frames_per_second=30, minimum_frames_per_second=10))
            print(d.refresh(target_frames_per_second=30, minimum_frames_per_second=0))
            d.brightness = 1.0
            print(d.brightness)
            frames = testboard.panel('tft')[2]
            d.auto_refresh = True
            d.root_group = displayio.Group()
            time.sleep(0.1)
            print(testboard.panel('tft')[2] > frames)
            # A bus the program holds keeps the background refresh off it, and stays held.
            spi = board.SPI1()
            spi.try_lock()
            frames = testboard.panel('tft')[2]
            d.root_group = None
            time.sleep(0.1)
            print(testboard.panel('tft')[2] == frames, spi.try_lock())
            spi.unlock()
            spi.unlock()
            time.sleep(0.1)
            print(testboard.panel('tft')[2] > frames)
        """ % TFT_BUS), """\
            0.5 False
            True False True
            True True
            RuntimeError Below minimum frame rate
            False
            1.0
            True
            True True
            True
        """, args=(TFT,))

    def test_partial_refreshes_are_pictures(self):
        # Each refresh rewrites one pixel, far from the panel's last row: each is a picture of its
        # own, counted and dumped into a folder that the option made, parents and all.
        dump = os.path.join(self.tmp, "dump", "nested")
        programs = []
        for kind, bus, init, h in (("tft", TFT_BUS, "b''", 48), ("oled", OLED_BUS, SSD1306, 32)):
            programs.append((SHOW, """
                import time
                d = busdisplay.BusDisplay(%s, %s, width=64, height=%d, auto_refresh=False)
                b = displayio.Bitmap(64, %d, 2)
                p = displayio.Palette(2)
                p[1] = 0xFFFFFF
                root = displayio.Group()
                root.append(displayio.TileGrid(b, pixel_shader=p))
                d.root_group = root
                d.refresh()
                time.sleep(0.05)
                first = testboard.panel(%r)[2]
                for i in range(8):
                    b[i + 3, i] = 1
                    d.refresh()
                    time.sleep(0.05)
                print(%r, first, testboard.panel(%r)[2] - first, digest(%r))
            """ % (bus, init, h, h, kind, kind, kind, kind)))
        got, log, status = self.run_programs(*programs, args=(TFT, OLED, "--panel-dump=" + dump), timeout=60)
        self.assertEqual(status, 0, log)
        lines = got.split("\n")[:-1]
        self.assertEqual([line.split()[::2] for line in lines], [["tft", "8"], ["oled", "8"]], log)
        for line in lines:
            kind, first, _, digest = line.split()
            for n in range(1, int(first) + 9):
                self.assertTrue(os.path.exists(os.path.join(dump, "%s-%d.ppm" % (kind, n))), (kind, n))
            with open(os.path.join(dump, "%s-%d.ppm" % (kind, int(first) + 8)), "rb") as f:
                pixels = f.read().split(b"\n255\n", 1)[1]
            self.assertEqual(hashlib.sha256(pixels).hexdigest(), digest, kind)

    def test_a_failed_transfer_is_not_a_done_refresh(self):
        # The refresh that meets a failing transfer raises its errno instead of answering True; the
        # next one draws the whole picture.
        self.assertRuns((SHOW, ATTEMPT, """
            spi = board.SPI1()
            d = busdisplay.BusDisplay(fourwire.FourWire(spi, command=board.TFT_DC, chip_select=board.TFT_CS,
                                                        reset=board.TFT_RESET), b'', width=64, height=48,
                                      auto_refresh=False)
            b = displayio.Bitmap(64, 48, 2)
            b.fill(1)
            p = displayio.Palette(2)
            p[1] = 0xFF0000
            root = displayio.Group()
            root.append(displayio.TileGrid(b, pixel_shader=p))
            d.root_group = root
            testboard.spi_inject_error(spi, -5)
            attempt(d.refresh)
            print(d.refresh(), testboard.panel_frame('tft')[:3], testboard.panel_frame('tft')[-3:])
        """), "OSError 5\nTrue b'\\xff\\x00\\x00' b'\\xff\\x00\\x00'\n", args=(TFT,))

    def test_a_dump_folder_that_cannot_be_made(self):
        # A file stands where the folder would go: the board refuses to start.
        blocker = os.path.join(self.tmp, "file")
        open(blocker, "w").close()
        r = subprocess.run([TEST_BOARD, "--no-rt", "--vm-runs=1", "--flash=" + os.path.join(self.tmp, "f.bin"),
                            TFT, "--panel-dump=" + os.path.join(blocker, "dump")],
                           capture_output=True, timeout=30, cwd=self.tmp)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"bad value", r.stderr)
        self.assertIn(b"cannot make the folder: Not a directory", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "f.bin")))

    def test_the_splash_returns_after_each_run(self):
        got, log, status = self.run_programs((SHOW, """
            bus = %s
            d = busdisplay.BusDisplay(bus, b'', width=64, height=48)
            import supervisor
            supervisor.runtime.display = d
            mine = displayio.Group()
            d.root_group = mine
            mine.append(displayio.TARNWICK_TERMINAL)
            print(d.root_group is mine)
        """ % TFT_BUS), """
            import supervisor, displayio, testboard, time
            time.sleep(0.1)
            d = supervisor.runtime.display
            print(type(d).__name__, d.root_group is displayio.TARNWICK_TERMINAL, d.auto_refresh)
            print(any(testboard.panel_frame('tft')))
            d.auto_refresh = False
        """, """
            import supervisor, displayio
            d = supervisor.runtime.display
            print(d.root_group is displayio.TARNWICK_TERMINAL, d.auto_refresh)
        """, args=(TFT,))
        self.assertEqual((got, status), ("True\nBusDisplay True True\nTrue\nTrue True\n", 0), log)


# A display left on after the program: its refresh runs on the tick, but only the board's other
# work could give it anything to show.
LEFT_ON = """
import board, busdisplay, displayio, fourwire, time
displayio.release_displays()
bus = fourwire.FourWire(board.SPI1(), command=board.TFT_DC, chip_select=board.TFT_CS, reset=board.TFT_RESET)
display = busdisplay.BusDisplay(bus, b"\\x29\\x00", width=64, height=48)
print('made', int(time.monotonic()))
"""


class DisplayLeftOnTest(HardwareTest):
    def test_the_board_leaves_once_nothing_can_happen(self):
        # The production board has no SPI bus to make a display on.
        for exe, args in ((TEST_BOARD, ()), (TEST_BOARD, (TFT,))):
            path = self.drive(exe, [LEFT_ON])
            for pacing in ("--no-rt", "--rt"):
                with self.subTest(board=os.path.basename(exe), args=args, pacing=pacing):
                    with Board([exe, pacing, "--flash=" + path, *args], console="pipe", timeout=20,
                               cwd=self.tmp) as b:
                        b.read_until("made")
                        b.close_input()
                        self.assertEqual(b.wait(), 0)
                        self.assertIn(b"work is done", b.log)

    def test_a_board_waiting_for_input_keeps_its_clock(self):
        # While its input may still bring a key, the board waits for it: its ticks run on only as
        # the host's time passes, and not at all with --no-rt.
        path = self.drive(TEST_BOARD, [LEFT_ON])
        with Board([TEST_BOARD, "--no-rt", "--flash=" + path, TFT], console="pipe", timeout=20, cwd=self.tmp) as b:
            b.read_until("made ")
            made = int(b.read_until("\n").strip())
            b.read_until("Press any key")
            time.sleep(1)
            b.send(" ")
            b.read_until(">>> ")
            b.send("import time; print('at', int(time.monotonic()))\r")
            b.read_until("at ")
            at = int(b.read_until("\r").strip())
            self.assertLessEqual(at - made, 1)
            b.close_input()
            self.assertEqual(b.wait(), 0)


if __name__ == "__main__":
    main()
