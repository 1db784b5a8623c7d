"""The I2C buses of the test board: locking, scan, probes, the recorder's exact traffic for each kind
of transfer, register round trips with the register device, slices, absent devices and injected
errors."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import ATTEMPT, HardwareTest, main  # noqa: E402

SETUP = """
    import array, board, testboard
    i2c = board.I2C()
    def traffic(f):
        testboard.i2c_recorder_clear()
        f()
        return testboard.i2c_recorder_log()
"""


class I2cTest(HardwareTest):
    def test_lock_scan_and_probe(self):
        self.assertRuns((SETUP, ATTEMPT, """
            for f in (i2c.scan, lambda: i2c.probe(0x3c), lambda: i2c.writeto(0x3c, b'x'),
                      lambda: i2c.readfrom_into(0x3c, bytearray(1)),
                      lambda: i2c.writeto_then_readfrom(0x3c, b'x', bytearray(1))):
                attempt(f)
            print(i2c.try_lock(), i2c.try_lock(), i2c.scan(), board.I2C1().try_lock(), board.I2C1().scan())
            print(i2c.probe(0x3c), i2c.probe(0x13c), i2c.probe(0x48), i2c.probe(0x49), i2c.probe(0x100 + 0x48))
            attempt(lambda: i2c.probe('x'))
            print(traffic(lambda: i2c.probe(0x3c)))
            i2c.unlock()
            attempt(i2c.scan)
            print(i2c.unlock(), i2c.try_lock())
            with i2c as bus:
                print(bus is i2c)
        """), """\
            RuntimeError Function requires lock
            RuntimeError Function requires lock
            RuntimeError Function requires lock
            RuntimeError Function requires lock
            RuntimeError Function requires lock
            True True [60, 72] True []
            True True True False True
            TypeError can't convert str to int
            S3cW P
            RuntimeError Function requires lock
            None True
            True
        """)

    def test_transfers_leave_the_exact_recorder_traffic(self):
        self.assertRuns((SETUP, ATTEMPT, """
            i2c.try_lock()
            testboard.i2c_recorder_reply(b'\\x01\\x02\\x03\\x04\\x05\\x06')
            print(traffic(lambda: i2c.writeto(0x3c, b'\\x10\\x20\\xff')))
            buf = bytearray(2)
            print(traffic(lambda: i2c.readfrom_into(0x3c, buf)), buf)
            print(traffic(lambda: i2c.writeto_then_readfrom(0x3c, b'\\x05', buf)), buf)
            print(traffic(lambda: i2c.writeto(0x3c, b'')))
            four = bytearray(4)
            print(traffic(lambda: i2c.writeto_then_readfrom(0x3c, b'', four)), four)
            a = array.array('H', [0x0102, 0x0304, 0x0506])
            print(traffic(lambda: i2c.writeto(0x3c, a, end=2)))
            print(traffic(lambda: i2c.writeto(0x3c, a, start=-1)))
            print(traffic(lambda: i2c.writeto(0x3c, b'abc', start=1, end=-1)))
            print(traffic(lambda: i2c.readfrom_into(0x3c, four, start=1, end=3)), four)
            print(traffic(lambda: i2c.writeto_then_readfrom(0x3c, b'xyz', four, out_start=2, in_end=1)), four)
        """), """\
            S3cW 10 20 ff P
            S3cR r01 r02 P bytearray(b'\\x01\\x02')
            S3cW 05 S3cR r03 r04 P bytearray(b'\\x03\\x04')
            S3cW P
            S3cW S3cR r05 r06 rff rff P bytearray(b'\\x05\\x06\\xff\\xff')
            S3cW 02 01 04 03 P
            S3cW 06 05 P
            S3cW 62 P
            S3cR rff rff P bytearray(b'\\x05\\xff\\xff\\xff')
            S3cW 7a S3cR rff P bytearray(b'\\xff\\xff\\xff\\xff')
        """)

    def test_register_round_trips(self):
        self.assertRuns((SETUP, ATTEMPT, """
            i2c.try_lock()
            testboard.regdev_write(0x10, b'\\xde\\xad\\xbe\\xef')
            r = bytearray(4)
            i2c.writeto_then_readfrom(0x48, b'\\x10', r)
            print(r)
            i2c.writeto(0x48, b'\\x20\\x11\\x22\\x33')
            print(testboard.regdev_read(0x20, 3))
            i2c.writeto(0x48, b'\\xfe\\x01\\x02\\x03')
            print(testboard.regdev_read(0xfe, 3))
            i2c.writeto(0x48, b'\\x21')
            two = bytearray(2)
            i2c.readfrom_into(0x48, two)
            print(two)
        """), "bytearray(b'\\xde\\xad\\xbe\\xef')\nb'\\x11\"3'\nb'\\x01\\x02\\x03'\nbytearray(b'\"3')\n")

    def test_errors(self):
        self.assertRuns((SETUP, ATTEMPT, """
            i2c.try_lock()
            i2c1 = board.I2C1()
            i2c1.try_lock()
            for f in (lambda: i2c.writeto(0x50, b'x'), lambda: i2c.writeto(0x50, b''),
                      lambda: i2c.readfrom_into(0x50, bytearray(1)),
                      lambda: i2c.writeto_then_readfrom(0x50, b'x', bytearray(1)),
                      lambda: i2c.writeto(0x13c, b'x'), lambda: i2c1.writeto(0x3c, b'x')):
                attempt(f)
            for err in (-16, -95, -6, -22, -5):
                testboard.i2c_inject_error(i2c, err)
                attempt(lambda: i2c.writeto(0x3c, b'x'))
            testboard.i2c_inject_error(i2c, -16, 2)
            attempt(lambda: i2c.readfrom_into(0x48, bytearray(1)))
            attempt(lambda: i2c.writeto_then_readfrom(0x48, b'\\x00', bytearray(1)))
            attempt(lambda: i2c.writeto(0x48, b'\\x00'))
            for f in (lambda: i2c.readfrom_into(0x3c, bytearray(0)), lambda: i2c.readfrom_into(0x3c, b'ro'),
                      lambda: i2c.readfrom_into(0x3c, bytearray(4), start=2, end=2),
                      lambda: i2c.writeto_then_readfrom(0x3c, b'x', bytearray(0)),
                      lambda: i2c.writeto(0x3c, 7), lambda: i2c.writeto(0x3c, b'x', 1)):
                attempt(f)
        """), """\
            OSError 5
            OSError 5
            OSError 5
            OSError 5
            OSError 5
            OSError 5
            OSError 16
            OSError 95
            OSError 5
            OSError 5
            OSError 5
            OSError 16
            OSError 16
            ok
            ValueError buffer length must be >= 1
            TypeError object with buffer protocol required
            ValueError buffer length must be >= 1
            ValueError in_buffer length must be >= 1
            TypeError object with buffer protocol required
            TypeError extra positional arguments given
        """)


if __name__ == "__main__":
    main()
