"""The bus-device helpers over the test board's buses and over a bus class written in Python that
logs its calls: the exact call sequences, chip-select levels and extra clocks, the probe's error,
and the bus's lock given back when a call inside raises."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import ATTEMPT, HardwareTest, main  # noqa: E402

SETUP = """
    import board, digitalio, testboard
    from yarrowby_bus_device.i2c_device import I2CDevice
    from yarrowby_bus_device.spi_device import SPIDevice
    import yarrowby_bus_device
    cs = digitalio.DigitalInOut(board.SPI_REC_CS)
    sd_cs = digitalio.DigitalInOut(board.SD_CS)
    sd_cs.switch_to_output(True)

    class LogBus:
        # Logs every call (keywords sorted) with the chip select's level; try_lock answers from locks,
        # the last for ever.
        def __init__(self, locks=(True,), found=True, fail=()):
            self.calls, self.locks, self.found, self.fail = [], list(locks), found, fail
        def log(self, name, *args, **kw):
            self.calls.append('%s%r%s cs=%d' % (name, args, sorted(kw.items()) if kw else '',
                                                testboard.level(board.SPI_REC_CS)))
            if name in self.fail:
                raise OSError(name)
        def show(self):
            print('\\n'.join(self.calls))
            self.calls = []
        def try_lock(self):
            self.log('try_lock')
            return self.locks.pop(0) if len(self.locks) > 1 else self.locks[0]
        def unlock(self):
            self.log('unlock')
        def probe(self, address):
            self.log('probe', address)
            return self.found
        def readfrom_into(self, *args, **kw):
            self.log('readfrom_into', *args, **kw)
        def writeto(self, *args, **kw):
            self.log('writeto', *args, **kw)
        def writeto_then_readfrom(self, *args, **kw):
            self.log('writeto_then_readfrom', *args, **kw)
        def configure(self, **kw):
            self.log('configure', **kw)
        def write(self, buf):
            self.log('write', bytes(buf))
"""


class BusDeviceTest(HardwareTest):
    def test_i2c_device_call_sequences(self):
        self.assertRuns((SETUP, ATTEMPT, """
            print(yarrowby_bus_device.i2c_device.I2CDevice is I2CDevice, yarrowby_bus_device.spi_device.__name__)
            bus = LogBus(locks=(False, False, True))
            dev = I2CDevice(bus, 0x13C)
            bus.show()
            with dev as d:
                print(d is dev)
                buf = bytearray(4)
                d.readinto(buf)
                d.readinto(buf, end=4)
                d.readinto(buf, start=1, end=2 ** 31 - 1)
                d.write(b'ab', start=1)
                d.write_then_readinto(b'ab', buf, in_end=2)
                d.write_then_readinto(b'ab', buf, out_start=1, out_end=2, in_start=3)
            bus.show()
            I2CDevice(bus, 0x3C, False)
            bus.show()
            attempt(lambda: I2CDevice(LogBus(found=False), 0x5))
            for fail in (('probe',), ('readfrom_into',)):
                bus = LogBus(fail=fail)
                attempt(lambda: I2CDevice(bus, 0x3C))
                with I2CDevice(bus, 0x3C, probe=False) as d:
                    attempt(lambda: d.readinto(bytearray(1)))
                bus.show()
            attempt(lambda: I2CDevice(object(), 0x3C))
            attempt(lambda: I2CDevice(object(), 0x3C, probe=False).write(b'x'))
            attempt(lambda: I2CDevice.__enter__(bus))
            attempt(lambda: SPIDevice.__exit__(bus, None, None, None))
        """), """\
            True spi_device
            try_lock() cs=0
            try_lock() cs=0
            try_lock() cs=0
            probe(60,) cs=0
            unlock() cs=0
            True
            try_lock() cs=0
            readfrom_into(60, bytearray(b'\\x00\\x00\\x00\\x00'))[('start', 0)] cs=0
            readfrom_into(60, bytearray(b'\\x00\\x00\\x00\\x00'))[('end', 4), ('start', 0)] cs=0
            readfrom_into(60, bytearray(b'\\x00\\x00\\x00\\x00'))[('start', 1)] cs=0
            writeto(60, b'ab')[('start', 1)] cs=0
            writeto_then_readfrom(60, b'ab', bytearray(b'\\x00\\x00\\x00\\x00'))[('in_end', 2), ('in_start', 0), ('out_start', 0)] cs=0
            writeto_then_readfrom(60, b'ab', bytearray(b'\\x00\\x00\\x00\\x00'))[('in_start', 3), ('out_end', 2), ('out_start', 1)] cs=0
            unlock() cs=0

            ValueError No I2C device at address: 0x5
            OSError probe
            ok
            try_lock() cs=0
            probe(60,) cs=0
            unlock() cs=0
            try_lock() cs=0
            readfrom_into(60, bytearray(b'\\x00'))[('start', 0)] cs=0
            unlock() cs=0
            ok
            OSError readfrom_into
            try_lock() cs=0
            probe(60,) cs=0
            unlock() cs=0
            try_lock() cs=0
            readfrom_into(60, bytearray(b'\\x00'))[('start', 0)] cs=0
            unlock() cs=0
            AttributeError 'object' object has no attribute 'try_lock'
            AttributeError 'object' object has no attribute 'writeto'
            TypeError self must be of type I2CDevice, not LogBus
            TypeError self must be of type SPIDevice, not LogBus
        """)

    def test_i2c_device_over_the_test_bus(self):
        self.assertRuns((SETUP, ATTEMPT, """
            i2c = board.I2C()
            testboard.i2c_recorder_clear()
            dev = I2CDevice(i2c, 0x3C)
            testboard.i2c_recorder_reply(b'\\x42')
            with dev:
                dev.write(b'\\x01\\x02')
                buf = bytearray(3)
                dev.write_then_readinto(b'\\x07', buf, in_end=1)
            print(testboard.i2c_recorder_log(), buf)
            attempt(i2c.scan)
            attempt(lambda: I2CDevice(i2c, 0x50))
            attempt(i2c.scan)
            regs = I2CDevice(i2c, 0x48)
            testboard.regdev_write(0x30, b'\\x0a\\x0b')
            two = bytearray(2)
            with regs:
                regs.write_then_readinto(b'\\x30', two)
            print(two)
        """), """\
            S3cW P S3cW 01 02 P S3cW 07 S3cR r42 P bytearray(b'B\\x00\\x00')
            RuntimeError Function requires lock
            ValueError No I2C device at address: 0x50
            RuntimeError Function requires lock
            bytearray(b'\\n\\x0b')
        """)

    def test_spi_device_call_sequences(self):
        self.assertRuns((SETUP, ATTEMPT, """
            cs.switch_to_input()
            bus = LogBus(locks=(False, True))
            dev = SPIDevice(bus, cs, baudrate=1000000, extra_clocks=9)
            print(cs.direction, cs.value)
            with dev as b:
                print(b is bus)
                b.write(b'data')
            bus.show()
            SPIDevice(bus, cs, cs_active_value=True, polarity=1, phase=1, extra_clocks=8)
            print(cs.value)
            with SPIDevice(bus, cs, cs_active_value=True, polarity=1, phase=1, extra_clocks=8):
                pass
            bus.show()
            for clocks in (0, 256, 1, 17):
                with SPIDevice(bus, extra_clocks=clocks):
                    pass
                print(clocks, sum(1 for c in bus.calls if c.startswith('write')))
                bus.calls = []
            attempt(lambda: SPIDevice(bus, 5))
            attempt(lambda: SPIDevice(bus, board.SPI_REC_CS))
            bus = LogBus(fail=('configure',))
            attempt(lambda: SPIDevice(bus, cs).__enter__())
            print(cs.value)
            bus.show()
        """), """\
            digitalio.Direction.OUTPUT True
            True
            try_lock() cs=1
            try_lock() cs=1
            configure()[('baudrate', 1000000), ('bits', 8), ('phase', 0), ('polarity', 0)] cs=1
            write(b'data',) cs=0
            write(b'\\xff',) cs=1
            write(b'\\xff',) cs=1
            unlock() cs=1
            False
            try_lock() cs=0
            configure()[('baudrate', 100000), ('bits', 8), ('phase', 1), ('polarity', 1)] cs=0
            write(b'\\xff',) cs=0
            unlock() cs=0
            0 0
            256 0
            1 1
            17 3
            TypeError chip_select must be of type DigitalInOut or None, not int
            TypeError chip_select must be of type DigitalInOut or None, not Pin
            OSError configure
            True
            try_lock() cs=1
            configure()[('baudrate', 100000), ('bits', 8), ('phase', 0), ('polarity', 0)] cs=1
            unlock() cs=1
        """)

    def test_spi_device_over_the_test_bus(self):
        self.assertRuns((SETUP, ATTEMPT, """
            spi = board.SPI()
            dev = SPIDevice(spi, cs, baudrate=2000000, phase=1, extra_clocks=16)
            testboard.spi_recorder_clear()
            with dev as bus:
                bus.write(b'\\x9f')
                got = bytearray(2)
                bus.readinto(got, write_value=0xa5)
            print(testboard.spi_recorder_log(), testboard.spi_recorder_config(), cs.value)
            attempt(lambda: spi.write(b'x'))
            bad = SPIDevice(spi, cs, polarity=2)
            attempt(bad.__enter__)
            attempt(lambda: spi.write(b'x'))
            print(cs.value, spi.try_lock())
            spi.unlock()
            # A CTRL-C while the device waits for a bus the program holds ends the wait at once.
            class Held:
                def try_lock(self):
                    testboard.console_type(b'\\x03')
                    return False
            try:
                SPIDevice(Held()).__enter__()
            except KeyboardInterrupt:
                print('KeyboardInterrupt')
        """), """\
            b'\\x9f\\xa5\\xa5' (2000000, 260) True
            RuntimeError Function requires lock
            ValueError polarity must be 0-1
            RuntimeError Function requires lock
            True True
            KeyboardInterrupt
        """)


if __name__ == "__main__":
    main()
