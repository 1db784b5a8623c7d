"""The SPI buses of the test board: locking, configure's checks and settings, transfers against the
loopback on SPI1 and the recorder on SPI (exact MOSI bytes, frequency and mode bits), start and end
slices against Python's slicing, injected errors, CTRL-C during a long transfer, fill reads, and
native users of the bus in background callbacks."""
import array
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import ATTEMPT, HardwareTest, main  # noqa: E402

SETUP = """
    import array, board, digitalio, gc, testboard
    spi, spi1 = board.SPI(), board.SPI1()
    rec_cs = digitalio.DigitalInOut(board.SPI_REC_CS)
    rec_cs.switch_to_output(True)
    # Any other device on SPI stays deselected.
    sd_cs = digitalio.DigitalInOut(board.SD_CS)
    sd_cs.switch_to_output(True)
    loop_cs = digitalio.DigitalInOut(board.LOOP_CS)
    loop_cs.switch_to_output(False)
    def recorded(f, bus=spi):
        # What the recorder saw of f's transfers, its chip select held low meanwhile. The recorder
        # looks at its chip select as transfers start and end: one more transfer lets it go.
        testboard.spi_recorder_clear()
        rec_cs.value = False
        f()
        rec_cs.value = True
        bus.write(b'\xff')
        return testboard.spi_recorder_log()
"""

END = 2 ** 31 - 1
# (typecode, items, start, end): end END means not given.
SLICES = [(tc, items, start, end)
          for tc, items in (("B", list(range(1, 9))), ("H", [0x0102, 0x0304, 0x0506, 0x0708]),
                            ("i", [-2, 0x01020304, 7]))
          for start, end in ((0, END), (1, END), (-1, END), (-10, END), (1, 3), (3, 3), (3, 1), (0, -1),
                             (-3, -1), (2, 100), (0, -100), (-100, 2))]


def kw(prefix, start, end):
    """The keywords of a slice, end only when given."""
    args = "%sstart=%d" % (prefix, start)
    return args + (", %send=%d" % (prefix, end) if end != END else "")


def py_slice(start, end):
    return slice(start, None if end == END else end)


class SpiTest(HardwareTest):
    def test_lock_and_configure(self):
        self.assertRuns((SETUP, ATTEMPT, """
            for f in (lambda: spi.configure(), lambda: spi.write(b'x'), lambda: spi.readinto(bytearray(1)),
                      lambda: spi.write_readinto(b'x', bytearray(1))):
                attempt(f)
            print(spi.try_lock(), spi.try_lock(), spi.frequency)
            attempt(lambda: spi.configure(100000))
            attempt(lambda: spi.configure(polarity=2))
            attempt(lambda: spi.configure(phase=-1))
            attempt(lambda: spi.configure(bits=7))
            attempt(lambda: spi.configure(bits=9))
            attempt(lambda: spi.configure(baudrate=250000, bits=8))
            print(spi.frequency)
            for settings in ({}, {'polarity': 1}, {'polarity': 1}, {'polarity': 1, 'phase': 1},
                             {'baudrate': 4000000, 'phase': 1}):
                spi.configure(**settings)
                recorded(lambda: spi.write(b'\\x00'))
                print(testboard.spi_recorder_config())
            print(spi.unlock(), spi.unlock(), spi.try_lock())
            spi.unlock()
            attempt(lambda: spi.write(b'x'))
            with spi as s:
                print(s is spi)
            print(spi.try_lock(), spi.frequency)
            spi.deinit()
            print(spi.frequency)
            attempt(lambda: type(spi).write(5, b'x'))
        """), """\
            RuntimeError Function requires lock
            RuntimeError Function requires lock
            RuntimeError Function requires lock
            RuntimeError Function requires lock
            True True 100000
            TypeError extra positional arguments given
            ValueError polarity must be 0-1
            ValueError phase must be 0-1
            ValueError bits must be 8-9
            ok
            ok
            250000
            (100000, 256)
            (100000, 258)
            (100000, 258)
            (100000, 262)
            (4000000, 260)
            None None True
            RuntimeError Function requires lock
            True
            True 4000000
            4000000
            TypeError self must be of type SPI, not int
        """)

    def test_transfers_against_the_loopback_and_the_recorder(self):
        self.assertRuns((SETUP, ATTEMPT, """
            spi.try_lock()
            spi1.try_lock()
            spi.configure(baudrate=1000000, polarity=1, phase=0)
            out = bytes(range(0, 250, 7))
            back = bytearray(len(out))
            spi1.write_readinto(out, back)
            print(back == out)
            fill = bytearray(5)
            spi1.readinto(fill, write_value=0x1a5)
            print(fill)
            got = bytearray(5)
            print(recorded(lambda: spi.write(b'\\xde\\xad')), testboard.spi_recorder_config())
            testboard.spi_recorder_reply(b'\\x11\\x22\\x33', 0x99)
            print(recorded(lambda: spi.readinto(got, write_value=0x42)), got)
            inb = bytearray(3)
            print(recorded(lambda: spi.write_readinto(b'abc', inb)), inb)
            print(recorded(lambda: spi.readinto(bytearray(3))))
            t = testboard.spi_transfers(spi)
            spi.write(b'')
            spi.readinto(bytearray(0))
            spi.write_readinto(b'', bytearray(0))
            spi.write(b'abcdef', start=3, end=3)
            print(testboard.spi_transfers(spi) - t)
            for bad in (lambda: spi.write(5), lambda: spi.readinto(b'ro'), lambda: spi.write_readinto(b'ab', b'cd'),
                        lambda: spi.write_readinto(bytes(4), bytearray(3)), lambda: spi.write_readinto(b'ab', 1)):
                attempt(bad)
            attempt(lambda: spi.write_readinto(bytes(4), bytearray(3), in_end=2, out_end=2))
        """), """\
            True
            bytearray(b'\\xa5\\xa5\\xa5\\xa5\\xa5')
            b'\\xde\\xad' (1000000, 258)
            b'BBBBB' bytearray(b'\\x11"3\\x99\\x99')
            b'abc' bytearray(b'\\x99\\x99\\x99')
            b'\\x00\\x00\\x00'
            0
            TypeError object with buffer protocol required
            TypeError object with buffer protocol required
            TypeError object with buffer protocol required
            ValueError buffer slices must be of equal length
            TypeError object with buffer protocol required
            ok
        """)

    def test_slices_agree_with_python_slicing(self):
        lines = []
        want = []
        for tc, items, start, end in SLICES:
            a = array.array(tc, items)
            lines.append("a = array.array(%r, %r)" % (tc, items))
            lines.append("print(recorded(lambda: spi.write(a, %s)).hex())" % kw("", start, end))
            want.append(a[py_slice(start, end)].tobytes().hex() + "\n")
            # readinto fills the slice with the recorder's answers; write_readinto sends the out slice
            # through the loopback into the in slice, when both have the same length.
            reply = bytes(range(0x40, 0x40 + len(a) * a.itemsize))
            lines.append("testboard.spi_recorder_reply(%r)" % reply)
            lines.append("recorded(lambda: spi.readinto(a, %s)); print(bytes(a).hex())" % kw("", start, end))
            dest = array.array(tc, items)
            n = len(dest[py_slice(start, end)])
            dest[py_slice(start, end)] = array.array(tc, reply[:n * a.itemsize])
            want.append(dest.tobytes().hex() + "\n")
            zeros = array.array(tc, [0] * len(items))
            out = dest
            same = len(out[py_slice(start, end)]) == len(zeros[py_slice(-start - 1, END)])
            lines.append("z = array.array(%r, [0] * %d)" % (tc, len(items)))
            lines.append("attempt(lambda: spi1.write_readinto(a, z, %s, %s)); print(bytes(z).hex())"
                         % (kw("out_", start, end), kw("in_", -start - 1, END)))
            if same:
                zeros[py_slice(-start - 1, END)] = out[py_slice(start, end)]
                want.append("ok\n")
            else:
                want.append("ValueError buffer slices must be of equal length\n")
            want.append(zeros.tobytes().hex() + "\n")
        self.assertRuns((SETUP, ATTEMPT, "spi.try_lock()\nspi1.try_lock()\n" + "\n".join(lines) + "\n"), "".join(want))

    def test_an_injected_error_is_oserror_5_and_the_next_transfer_works(self):
        self.assertRuns((SETUP, ATTEMPT, """
            spi1.try_lock()
            for f in (lambda: spi1.write(b'ab'), lambda: spi1.readinto(bytearray(2)),
                      lambda: spi1.readinto(bytearray(2), write_value=7),
                      lambda: spi1.write_readinto(b'ab', bytearray(2))):
                testboard.spi_inject_error(spi1, -16)
                attempt(f)
                attempt(f)
        """), "OSError 5\nok\n" * 4)

    def test_ctrl_c_ends_a_long_transfer_which_still_runs_to_its_end(self):
        self.assertRuns((SETUP, ATTEMPT, """
            spi.try_lock()
            spi.configure(baudrate=10000)
            class Catch:
                def __enter__(self):
                    return self
                def __exit__(self, t, v, tb):
                    events.append((t.__name__, v.errno))
                    return True
            events = []
            t0 = testboard.now_us()
            # CTRL-C reaches the console about 2 ms from now, within the 3.3 s the transfer takes.
            testboard.console_type(b'.' * 20 + b'\\x03')
            try:
                with Catch():
                    spi.write(bytes(4096))
            except KeyboardInterrupt:
                events.append('KeyboardInterrupt')
            print(events, testboard.now_us() - t0 >= 4096 * 8 * 100)
            print(recorded(lambda: spi.write(b'after')), testboard.console_available())
        """), "[('OSError', 5), 'KeyboardInterrupt'] True\nb'after' 0\n")

    def test_fill_reads_allocate_nothing(self):
        self.assertRuns((SETUP, ATTEMPT, """
            spi1.try_lock()
            buf = bytearray(200)
            def reads(value):
                for i in range(20):
                    spi1.readinto(buf, write_value=value)
            def allocated(value):
                reads(value)
                gc.collect()
                before = gc.mem_alloc()
                reads(value)
                return gc.mem_alloc() - before
            for value in (0, 0xff, 0x5a):
                print(allocated(value), buf == bytearray([value] * 200))
        """), "0 True\n0 True\n0 True\n")

    def test_a_background_user_skips_a_bus_the_program_holds(self):
        self.assertRuns((SETUP, ATTEMPT, """
            def background(data):
                testboard.background_spi_write(spi, data)
                for i in range(3):
                    pass
                return testboard.background_result()
            rec_cs.value = False
            print(background(b'\\x01'))
            spi.try_lock()
            spi.try_lock()
            print(background(b'\\x02'))
            spi.write(b'\\x03')
            spi.unlock()
            # The program still holds one level: its flag is down, the bus is not free.
            print(background(b'\\x04'), spi.try_lock())
            spi.unlock()
            spi.unlock()
            print(background(b'\\x05'), testboard.spi_recorder_log())
        """), """\
            wrote
            skipped
            skipped True
            wrote b'\\x01\\x03\\x05'
        """)

    def test_a_bus_left_locked_by_a_run_is_free_in_the_next(self):
        got, log, status = self.run_programs("""
            import board
            print(board.SPI().try_lock(), board.I2C().try_lock())
        """, """
            import board, testboard
            spi = board.SPI()
            testboard.background_spi_write(spi, b'\\x01')
            for i in range(3):
                pass
            print(testboard.background_result())
            try:
                spi.write(b'x')
            except RuntimeError as e:
                print(e)
            try:
                board.I2C().scan()
            except RuntimeError as e:
                print(e)
        """)
        self.assertEqual((got, status), ("True True\nwrote\nFunction requires lock\nFunction requires lock\n", 0), log)

    def test_a_copy_of_the_bus_in_static_storage_is_free_and_works(self):
        self.assertRuns((SETUP, ATTEMPT, """
            spi.try_lock()
            spi.configure(baudrate=2000000, phase=1)
            copy = testboard.copy_spi(spi)
            print(copy is spi, copy.frequency)
            attempt(lambda: copy.write(b'x'))
            print(copy.try_lock(), recorded(lambda: copy.write(b'kept'), copy), testboard.spi_recorder_config())
        """), "False 2000000\nRuntimeError Function requires lock\nTrue b'kept' (2000000, 260)\n")


if __name__ == "__main__":
    main()
