"""The display buses on the test board: FourWire's bytes on the SPI recorder (9-bit packing,
zero-length sends, toggling, the wait for a bus the program holds), its reset pulses seen by the
TFT model, I2CDisplayBus's framing on the I2C recorder, and the errors of both classes with the
slot given back after a refusal."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import ATTEMPT, HardwareTest, main  # noqa: E402

SETUP = """
    import board, busio, digitalio, displayio, fourwire, i2cdisplaybus, testboard
    sd_cs = digitalio.DigitalInOut(board.SD_CS)
    sd_cs.switch_to_output(True)
    spi, i2c = board.SPI(), board.I2C()
    def spi_traffic(f):
        testboard.spi_recorder_clear()
        f()
        return testboard.spi_recorder_log().hex()
    def i2c_traffic(f):
        testboard.i2c_recorder_clear()
        f()
        return testboard.i2c_recorder_log()
"""


class DisplayBusTest(HardwareTest):
    def test_fourwire_traffic(self):
        self.assertRuns((SETUP, """
            # No command line: 9-bit words, each send packed and padded on its own.
            nine = fourwire.FourWire(spi, chip_select=board.SPI_REC_CS)
            print(spi_traffic(lambda: nine.send(0x2A, b'')))
            print(spi_traffic(lambda: nine.send(0x00, b'\\xff\\x00')))
            print(spi_traffic(lambda: nine.send(0x01, bytes(range(8)), toggle_every_byte=True)))
            displayio.release_displays()
            bus = fourwire.FourWire(spi, command=board.TFT_DC, chip_select=board.SPI_REC_CS, baudrate=1000000,
                                    polarity=1, phase=1)
            print(spi_traffic(lambda: bus.send(0x2C, b'')), testboard.level(board.TFT_DC))
            print(spi_traffic(lambda: bus.send(0x2A, b'\\x00\\x01\\x02', toggle_every_byte=True)),
                  testboard.level(board.TFT_DC))
            print(testboard.level(board.SPI_REC_CS))
        """), "1500\n0000ffc000\n0080804060503824160d07\n2c 0\n2a000102 1\n1\n")

    def test_fourwire_waits_for_a_held_bus_until_interrupted(self):
        self.assertRuns((SETUP, """
            bus = fourwire.FourWire(spi, command=board.TFT_DC, chip_select=board.SPI_REC_CS)
            spi.try_lock()
            # CTRL-C reaches the console about 2 ms from now, inside the wait.
            testboard.console_type(b'.' * 20 + b'\\x03')
            try:
                bus.send(0x01, b'')
            except KeyboardInterrupt:
                print('interrupted', spi.try_lock())
            spi.unlock()
            spi.unlock()
            print(spi_traffic(lambda: bus.send(0x01, b'\\x02')))
        """), "interrupted True\n0102\n")

    def test_failed_transfers_are_raised(self):
        # A bus clock no transfer can use is refused where it is set; a transfer that fails reaches
        # the caller of send with its errno, and the next send works again.
        self.assertRuns((SETUP, ATTEMPT, """
            spi.try_lock()
            attempt(lambda: spi.configure(baudrate=0))
            # A negative clock is its unsigned 32-bit form.
            attempt(lambda: spi.configure(baudrate=-1))
            print(spi.frequency)
            spi.configure(baudrate=100000)
            spi.unlock()
            bus = fourwire.FourWire(spi, command=board.TFT_DC, chip_select=board.SPI_REC_CS)
            testboard.spi_inject_error(spi, -5)
            attempt(lambda: bus.send(0x2C, b'\\x01'))
            print(spi_traffic(lambda: bus.send(0x2C, b'\\x01')))
            displayio.release_displays()
            bus = i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x3C)
            testboard.i2c_inject_error(i2c, -5)
            attempt(lambda: bus.send(0xAF, b''))
            print(i2c_traffic(lambda: bus.send(0xAF, b'')))
        """), "ValueError baudrate must be >= 1\nok\n4294967295\nOSError 5\n2c01\n"
              "OSError 5\nS3cW 80 af P\n")

    def test_a_negative_clock_is_its_unsigned_form(self):
        # -1 Hz is 4294967295 Hz for every bus clock a program gives: the transfers still work.
        card = os.path.join(self.tmp, "card.img")
        import subprocess
        subprocess.run(["/usr/sbin/mkfs.fat", "-C", card, "1024"], check=True, capture_output=True)
        self.assertRuns((SETUP, ATTEMPT, """
            import sdcardio, sharpdisplay
            sd_cs.deinit()
            bus = fourwire.FourWire(spi, command=board.TFT_DC, chip_select=board.SPI_REC_CS, baudrate=-1)
            print(spi_traffic(lambda: bus.send(0x2C, b'\\x01')))
            displayio.release_displays()
            fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI1(), board.LCD_CS, 32, 16, baudrate=-1)
            fb.deinit()
            sd = sdcardio.SDCard(spi, board.SD_CS, baudrate=-1)
            print(sd.count())
            attempt(lambda: sdcardio.SDCard(spi, board.SD_CS, baudrate=0))
            attempt(lambda: sharpdisplay.SharpMemoryFramebuffer(board.SPI1(), board.LCD_CS, 32, 16, baudrate=0))
        """), "2c01\n2048\nValueError baudrate must be >= 1\nValueError baudrate must be >= 1\n",
                        args=("--sd-image=" + card,))

    def test_reset_pulses(self):
        self.assertRuns((ATTEMPT, """
            import board, displayio, fourwire, testboard
            bus = fourwire.FourWire(board.SPI1(), command=board.TFT_DC, reset=board.TFT_RESET)
            print(testboard.panel('tft')[4], testboard.level(board.TFT_RESET))
            t0 = testboard.now_us()
            bus.reset()
            print(testboard.panel('tft')[4], testboard.now_us() - t0 >= 2000)
            displayio.release_displays()
            attempt(fourwire.FourWire(board.SPI1()).reset)
        """), "1 1\n2 True\nRuntimeError No reset pin\n", args=("--panel=tft",))

    def test_i2c_framing(self):
        self.assertRuns((SETUP, """
            bus = i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x3C)
            print(i2c_traffic(lambda: bus.send(0xAF, b'')))
            print(i2c_traffic(lambda: bus.send(0x81, b'\\x7f')))
            # 71 command bytes framed in parts of one write: one start, one stop.
            log = i2c_traffic(lambda: bus.send(0x20, bytes(70)))
            print(log[:19], len(log), log.count('S'), log.count('P'))
        """), "S3cW 80 af P\nS3cW 80 81 80 7f P\nS3cW 80 20 80 00 80 432 1 1\n")

    def test_class_errors(self):
        self.assertRuns((SETUP, ATTEMPT, """
            line = digitalio.DigitalInOut(board.TFT_CS)
            for f in (lambda: fourwire.FourWire(i2c),
                      lambda: fourwire.FourWire(spi, polarity=2),
                      lambda: fourwire.FourWire(spi, phase=-1),
                      lambda: fourwire.FourWire(spi, command=line),
                      lambda: fourwire.FourWire(spi, baudrate='fast'),
                      lambda: fourwire.FourWire(spi, baudrate=0),
                      lambda: i2cdisplaybus.I2CDisplayBus(spi, device_address=0x3C),
                      lambda: i2cdisplaybus.I2CDisplayBus(i2c),
                      lambda: i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x3E),
                      lambda: i2cdisplaybus.I2CDisplayBus(i2c, device_address=999),
                      lambda: i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x13C),
                      lambda: i2cdisplaybus.I2CDisplayBus(i2c, device_address=-1),
                      lambda: i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x3C, reset=line)):
                attempt(f)
            line.deinit()
            bus = fourwire.FourWire(spi, command=board.TFT_DC)
            for f in (lambda: fourwire.FourWire(spi),
                      lambda: i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x3C),
                      lambda: bus.send(256, b''),
                      lambda: bus.send(0x01, 5),
                      lambda: bus.send(0x01, b'', 1),
                      bus.reset,
                      lambda: fourwire.FourWire.send(5, 0, b'')):
                attempt(f)
            displayio.release_displays()
            print(type(bus).__name__)
            bus = i2cdisplaybus.I2CDisplayBus(i2c, device_address=0x3C)
            for f in (lambda: bus.send(-1, b''), lambda: bus.send(0, bytes(3000)), bus.reset,
                      lambda: bus.send(0x01, b'\\x02', 3)):
                attempt(f)
        """), """\
            TypeError spi_bus must be of type SPI, not I2C
            ValueError polarity must be 0-1
            ValueError phase must be 0-1
            TypeError 'DigitalInOut' object does not support 'DigitalInOut'
            TypeError can't convert str to int
            ValueError baudrate must be >= 1
            TypeError i2c_bus must be of type I2C, not SPI
            TypeError 'device_address' argument required
            ValueError Unable to find I2C Display at 3e
            ValueError device_address must be 0-127
            ValueError device_address must be 0-127
            ValueError device_address must be 0-127
            TypeError reset must be of type Pin, not DigitalInOut
            RuntimeError Too many display busses; forgot displayio.release_displays() ?
            RuntimeError Too many display busses; forgot displayio.release_displays() ?
            ValueError command must be 0-255
            TypeError object with buffer protocol required
            TypeError extra positional arguments given
            RuntimeError No reset pin
            TypeError self must be of type FourWire, not int
            NoneType
            ValueError command must be 0-255
            ValueError data length must be <= 2047
            RuntimeError No reset pin
            TypeError function takes 3 positional arguments but 4 were given
        """)


if __name__ == "__main__":
    main()
