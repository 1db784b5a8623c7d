"""EPaperDisplay on the e-paper model of the test board: frames against the Pillow render (mono,
grayscale, one highlight colour, rotation, a partial refresh), the command sequences byte for
byte with their delays and two-byte lengths in simulated time, the busy pin and refresh_time, the
minimum time between refreshes, the console after a run, and the class's errors."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import ATTEMPT, HardwareTest, main, programs_output  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
import scenes  # noqa: E402

SHOW = """
import board, displayio, epaperdisplay, fourwire, hashlib, testboard, time
displayio.release_displays()
def digest():
    return hashlib.new('sha256', testboard.panel_frame('epaper')).digest().hex()
"""
PANEL = ("set_column_window_command=0x44, set_row_window_command=0x45, set_current_column_command=0x4E, "
         "set_current_row_command=0x4F, write_black_ram_command=0x24, refresh_display_command=0x20")
EPD_BUS = "fourwire.FourWire(board.SPI1(), command=board.EPD_DC, chip_select=board.EPD_CS, reset=board.EPD_RESET)"


class EPaperTest(HardwareTest):
    def frames(self, kind, fmt, palette, extra, rotations):
        programs, want = [], []
        for rotation in rotations:
            w, h = (64, 32) if rotation in (0, 180) else (32, 64)
            scene = scenes.basic({"width": w, "height": h, "format": fmt, "rotation": rotation}, palette)
            want.append(scenes.digest(scene))
            lines = [SHOW, scenes.program(scene), """
d = epaperdisplay.EPaperDisplay(%s, b'\\x12\\x80\\x0a', b'\\x10\\x01\\x01', width=%d, height=%d, ram_width=64,
    ram_height=32, rotation=%d, busy_pin=board.EPD_BUSY, seconds_per_frame=0.5, %s, %s)
d.root_group = root
d.refresh()
print(digest())
""" % (EPD_BUS, w, h, rotation, PANEL, extra)]
            if rotation == rotations[0]:
                scene["root"]["members"][0]["tilegrid"]["bitmap"]["values"][3] = 3
                scene["root"]["members"][1]["x"] = 11
                lines.append("root_0_b[3] = 3\nroot_1.x = 11\ntime.sleep(0.6)\nd.refresh()\nprint(digest())\n")
                want.append(scenes.digest(scene))
            lines.append("print(testboard.panel('epaper')[3])\n")
            want.append("0")
            programs.append("".join(lines))
        got, log, status = self.run_programs(*programs, args=("--panel=epaper:width=64,height=32,kind=%d" % kind,),
                                             timeout=60)
        self.assertEqual((got.split("\n")[:-1], status), (want, 0), log)

    def test_mono_frames_equal_the_render(self):
        self.frames(0, "mono", scenes.MONO, "black_bits_inverted=False", (0, 90, 270))

    def test_grayscale_and_highlight_frames_equal_the_render(self):
        self.frames(1, "gray2", scenes.MONO, "grayscale=True, write_color_ram_command=0x26", (0, 180))
        self.frames(2, "tri:0xFF0000", scenes.PALETTE, "write_color_ram_command=0x26, highlight_color=0xFF0000",
                    (0,))

    def test_sequences_delays_and_busy_in_simulated_time(self):
        self.assertRuns((SHOW, ATTEMPT, """
            import digitalio
            sd_cs = digitalio.DigitalInOut(board.SD_CS)
            sd_cs.switch_to_output(True)
            bus = fourwire.FourWire(board.SPI(), command=board.EPD_DC, chip_select=board.SPI_REC_CS)
            # Two-byte lengths: 0x12 with two data bytes and 500 ms; 0x01 with none and 254 ms; the
            # stop sequence 0x10 with one byte, no delay.
            d = epaperdisplay.EPaperDisplay(bus, b'\\x12\\x80\\x02\\xaa\\xbb\\xff\\x01\\xff\\x00\\xfe', b'\\x10\\x00\\x01\\x03',
                width=16, height=8, ram_width=16, ram_height=8, write_black_ram_command=0x24,
                refresh_display_command=0x20, two_byte_sequence_length=True, refresh_time=2, start_up_time=0.25)
            print(d.time_to_refresh, d.busy, epaperdisplay.__name__)
            d.root_group = displayio.Group()
            testboard.spi_recorder_clear()
            t0 = testboard.now_us()
            d.refresh()
            t1 = testboard.now_us()
            log = testboard.spi_recorder_log()
            # 250 ms start-up, 500 ms and 254 ms of delays, and the bytes' own time.
            print(log[:4].hex(), log[4:5].hex(), log[-1:].hex(), len(log), 1004 <= (t1 - t0) // 1000 < 1010)
            print(d.busy, round(d.time_to_refresh, 1))
            attempt(d.refresh)
            testboard.spi_recorder_clear()
            time.sleep(1.9)
            print(d.busy, testboard.spi_recorder_log().hex())
            time.sleep(0.2)
            print(d.busy, testboard.spi_recorder_log().hex())
            d.update_refresh_mode(b'', 0)
            d.root_group = None
            print(d.time_to_refresh, d.refresh())
        """), """\
            0.0 False displayio
            12aabb01 24 20 22 True
            True 180.1
            RuntimeError Refresh too soon
            True 
            False 1003
            0.0 None
        """)

    def test_the_console_after_a_run(self):
        # The wait after the run puts the splash on the panel once the minimum time has passed:
        # the panel's second picture, dumped as a PPM, shows the console's text.
        dump = os.path.join(self.tmp, "dump")
        os.mkdir(dump)
        program = (SHOW, """
            d = epaperdisplay.EPaperDisplay(%s, b'', b'', width=64, height=32, ram_width=64, ram_height=32,
                busy_pin=board.EPD_BUSY, seconds_per_frame=1, %s)
            d.root_group = displayio.Group()
            d.refresh()
            print(testboard.panel('epaper')[2], d.time_to_refresh > 1)
        """ % (EPD_BUS, PANEL))
        second = os.path.join(dump, "epaper-2.ppm")
        # More runs than the one: the board stays in the wait after it.
        with self.board(program, args=("--panel=epaper:width=64,height=32", "--panel-dump=" + dump,
                                       "--vm-runs=9")) as b:
            b.read_until(b"Press any key")
            deadline = time.monotonic() + 30
            while not os.path.exists(second) and time.monotonic() < deadline:
                time.sleep(0.05)
            output = programs_output(b.output)
        self.assertEqual(output, "1 True\n")
        with open(second, "rb") as f:
            header, pixels = f.read().split(b"\n255\n", 1)
        self.assertEqual((header, len(pixels)), (b"P6\n64 32", 64 * 32 * 3))
        self.assertTrue(any(pixels) and not os.path.exists(os.path.join(dump, "epaper-3.ppm")))

    def test_class_errors(self):
        self.assertRuns((SHOW, ATTEMPT, """
            bus = %s
            def make(**kw):
                args = dict(width=64, height=32, ram_width=64, ram_height=32, write_black_ram_command=0x24,
                            refresh_display_command=0x20)
                args.update(kw)
                return epaperdisplay.EPaperDisplay(args.pop('bus', bus), args.pop('start', b''),
                                                   args.pop('stop', b''), **args)
            for kw in (dict(rotation=45), dict(refresh_display_command=1.5), dict(start=b'\\x01\\x02\\x00'),
                       dict(stop=b'\\x01\\x80'), dict(refresh_display_command=b'\\x20\\x80'),
                       dict(start=b'\\x01\\x00\\x05', two_byte_sequence_length=True), dict(start=5),
                       dict(busy_pin=5), dict(refresh_time='x'), dict(write_color_ram_command='x'),
                       dict(bus=42), dict(width=0, height=0), dict(width=-1), dict(width=65535, height=65535),
                       dict(height=32768), dict(ram_width=0), dict(ram_height=65536)):
                attempt(lambda: make(**kw))
            d = make(rotation=-90, refresh_display_command=True)
            print(d.rotation, d.width, d.height, d.time_to_refresh)
            attempt(lambda: make())
            g = displayio.Group()
            outer = displayio.Group()
            outer.append(g)
            d.root_group = g
            print(d.root_group is displayio.TARNWICK_TERMINAL)
            for f in (lambda: d.show(g), lambda: setattr(d, 'root_group', 5), lambda: d.update_refresh_mode(5),
                      lambda: d.update_refresh_mode(b'\\x01'), lambda: epaperdisplay.EPaperDisplay.refresh(5)):
                attempt(f)
            for r in (45, 90, 450):
                d.rotation = r
                print(d.rotation, d.width, d.height)
        """ % EPD_BUS), """\
            ValueError Display rotation must be in 90 degree increments
            ValueError Invalid refresh_display_command
            ValueError Invalid start_sequence
            ValueError Invalid stop_sequence
            ValueError Invalid refresh_display_command
            ValueError Invalid start_sequence
            TypeError object with buffer protocol required
            TypeError busy_pin must be of type Pin, not int
            TypeError can't convert str to float
            TypeError can't convert str to int
            ValueError Unsupported display bus type
            ValueError width must be 1-32767
            ValueError width must be 1-32767
            ValueError width must be 1-32767
            ValueError height must be 1-32767
            ValueError ram_width must be 1-65535
            ValueError ram_height must be 1-65535
            270 64 32 0.0
            RuntimeError Too many displays
            True
            AttributeError .show(x) removed. Use .root_group = x
            ValueError Must be a Group subclass.
            TypeError object with buffer protocol required
            ValueError Invalid start_sequence
            TypeError self must be of type EPaperDisplay, not int
            0 32 64
            90 64 32
            90 64 32
        """, args=("--panel=epaper:width=64,height=32",))


if __name__ == "__main__":
    main()
