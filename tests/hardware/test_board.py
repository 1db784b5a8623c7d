"""board and microcontroller: the two boards' globals, pins and their printed names, the binding
checks of pin arguments, the processor's facts, the delay, the critical section and the run modes."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import HardwareTest, main, strip_osc  # noqa: E402

REFUSALS = """
    import busio, microcontroller as mc
    P = mc.pin
    def refused(f):
        # The exception's arguments show an empty message as ().
        try:
            f()
        except Exception as e:
            print(type(e).__name__, e.args)
    refused(lambda: busio.SPI(P.P0_01, MOSI=P.P0_02))
    refused(lambda: busio.SPI(P.P0_01, MISO=P.P0_02, half_duplex=True))
    refused(lambda: busio.SPI(P.P0_01))
    refused(lambda: busio.SPI(None, MOSI=P.P0_02))
    refused(lambda: busio.SPI(P.P0_01, MOSI=5))
    refused(lambda: busio.SPI(P.P0_01, MISO='x'))
    refused(lambda: busio.I2C(P.P0_26, P.P0_27))
    refused(lambda: busio.I2C(None, P.P0_27))
    refused(lambda: busio.I2C(P.P0_26, 7, frequency=400000))
    refused(lambda: busio.UART())
    refused(lambda: busio.UART(P.P0_01, P.P0_02, baudrate=9600))
    print([k for k in busio.__dict__])
"""
REFUSED = """\
NotImplementedError ('Use device tree to define SPI devices',)
NotImplementedError ('Use device tree to define SPI devices',)
ValueError ('Must provide MISO or MOSI pin',)
TypeError ('clock must be of type Pin, not NoneType',)
TypeError ('mosi must be of type Pin, not int',)
TypeError ('miso must be of type Pin, not str',)
NotImplementedError ('Use device tree to define I2C devices',)
TypeError ('scl must be of type Pin, not NoneType',)
TypeError ('sda must be of type Pin, not int',)
NotImplementedError ()
NotImplementedError ()
['__name__', 'I2C', 'SPI', 'UART']
"""


class BoardTest(HardwareTest):
    def test_production_board_has_exactly_its_globals_and_refuses_buses(self):
        self.assertRuns(("""
            import board
            print(list(board.__dict__), board.board_id, board.UART is board.UART0)
            try:
                import testboard
            except ImportError as e:
                print('ImportError', e)
        """, REFUSALS), "['__name__', 'board_id', 'UART0', 'UART'] native_viv5340ired True\n"
            "ImportError no module named 'testboard'\n" + REFUSED, production=True)

    def test_test_board_adds_its_table_and_still_refuses_buses_from_pins(self):
        self.assertRuns(("""
            import board, microcontroller as mc
            print(list(board.__dict__))
            print(board.board_id, board.SD_CS, board.SPI_REC_CS, board.LOOP_CS, board.ENC_A, repr(board.ENC_B))
            print(board.SD_CS is mc.pin.P0_28, board.ENC_B is mc.pin.P0_05)
            print(board.SPI() is board.SPI(), board.SPI(), board.I2C1() is board.I2C1(), board.SPI1() is board.SPI())
            print(open('/boot_out.txt').read().splitlines()[1])
        """, REFUSALS), "['__name__', 'board_id', 'SPI', 'SPI1', 'I2C', 'I2C1', 'SD_CS', 'SPI_REC_CS', 'LOOP_CS', "
            "'ENC_A', 'ENC_B', 'TFT_CS', 'TFT_DC', 'TFT_RESET', 'OLED_RESET', 'LCD_CS', 'EPD_CS', 'EPD_DC', 'EPD_RESET', 'EPD_BUSY', 'UART0', 'UART']\n"
            "native_viv5340ired_test board.SD_CS board.SPI_REC_CS board.LOOP_CS board.ENC_A board.ENC_B\n"
            "True True\nTrue <SPI> True False\nBoard ID:native_viv5340ired_test\n" + REFUSED)

    def test_pins_and_their_names(self):
        self.assertRuns("""
            import microcontroller as mc
            names = list(mc.pin.__dict__)
            print(len(names), names[0], names[31], names[32], names[47])
            print(mc.pin.P1_15, repr(mc.pin.P0_00), str(mc.pin.P0_07))
            print(mc.pin.P0_07 is mc.pin.P0_07, mc.pin.P0_07 is mc.pin.P1_07, mc.Pin, mc.pin.P0_31)
            print(all(str(p) == 'microcontroller.pin.' + n for n, p in mc.pin.__dict__.items()))
            try:
                mc.Pin()
            except TypeError as e:
                print('TypeError')
        """, "48 P0_00 P0_31 P1_00 P1_15\nmicrocontroller.pin.P1_15 microcontroller.pin.P0_00 "
            "microcontroller.pin.P0_07\nTrue False <class 'Pin'> microcontroller.pin.P0_31\nTrue\nTypeError\n",
            production=True)

    def test_processor_and_module_globals(self):
        got, log, status = self.run_programs("""
            import microcontroller as mc
            print(list(mc.__dict__))
            cpu = mc.cpu
            print(cpu.frequency, cpu.voltage, cpu.temperature, cpu.reset_reason, cpu)
            uid = cpu.uid
            print(type(uid).__name__, len(uid), uid[:4], uid[4:] == bytearray(28), cpu.uid is uid)
            for name in ('frequency', 'reset_reason', 'temperature', 'uid', 'voltage'):
                try:
                    setattr(cpu, name, 1)
                except AttributeError as e:
                    print(e)
            print([str(m) for m in mc.ResetReason.__dict__.values()][:3], mc.ResetReason.RESCUE_DEBUG)
            print(mc.RunMode.UF2, mc.RunMode.NORMAL, mc.RunMode.SAFE_MODE, mc.RunMode.BOOTLOADER)
            print(mc.nvm, mc.watchdog, mc.pin.P0_00, mc.on_next_reset(mc.RunMode.NORMAL),
                  mc.on_next_reset(mc.RunMode.SAFE_MODE))
            for bad in (1, None, mc.ResetReason.UNKNOWN):
                try:
                    mc.on_next_reset(bad)
                except ValueError as e:
                    print(e)
        """, args=["--device-id=0x01020304"], production=True)
        self.assertEqual(status, 0, log)
        self.assertEqual(got, "['__name__', 'cpu', 'delay_us', 'disable_interrupts', 'enable_interrupts', "
            "'on_next_reset', 'reset', 'nvm', 'watchdog', 'ResetReason', 'RunMode', 'Pin', 'pin', 'Processor']\n"
            "32768 3.3 0.0 microcontroller.ResetReason.UNKNOWN <Processor>\n"
            "bytearray 32 bytearray(b'\\x01\\x02\\x03\\x04') True False\n"
            + "".join("can't set attribute '%s'\n" % n for n in ('frequency', 'reset_reason', 'temperature', 'uid',
                                                               'voltage'))
            + "['microcontroller.ResetReason.POWER_ON', 'microcontroller.ResetReason.BROWNOUT', "
            "'microcontroller.ResetReason.SOFTWARE'] microcontroller.ResetReason.RESCUE_DEBUG\n"
            "microcontroller.RunMode.UF2 microcontroller.RunMode.NORMAL microcontroller.RunMode.SAFE_MODE "
            "microcontroller.RunMode.BOOTLOADER\nNone None microcontroller.pin.P0_00 None None\n"
            + "Invalid run_mode\n" * 3)
        self.assertIn("UID shorter 4 than defined length 32\n", log)

    def test_delay_us_waits_in_simulated_time(self):
        self.assertRuns("""
            import microcontroller as mc, testboard
            def took(us):
                t = testboard.now_us()
                mc.delay_us(us)
                return testboard.now_us() - t
            base = took(0)
            print(took(1000) - base, took(250000) - base)
            for bad in (-1, 1.5, 2 ** 40):
                try:
                    mc.delay_us(bad)
                except Exception as e:
                    print(type(e).__name__)
        """, "1000 250000\nValueError\nTypeError\nOverflowError\n")

    def test_critical_section_nests(self):
        self.assertRuns("""
            import microcontroller as mc, testboard
            print(testboard.irq_masked())
            mc.disable_interrupts()
            mc.disable_interrupts()
            print(testboard.irq_masked())
            mc.enable_interrupts()
            print(testboard.irq_masked())
            mc.enable_interrupts()
            print(testboard.irq_masked())
        """, "False\nTrue\nTrue\nFalse\n")

    def test_one_enable_too_many_requests_safe_mode(self):
        got, log, status = self.run_programs("""
            import microcontroller as mc
            mc.disable_interrupts()
            mc.enable_interrupts()
            print('balanced')
            mc.enable_interrupts()
            print('not reached')
        """)
        # The request restarts the board, which the simulated board cannot do: the process ends.
        self.assertEqual((got, status), ("balanced\n", 1))
        self.assertIn("reboot requested", log)

    def test_a_run_ending_inside_the_critical_section_leaves_it_closed(self):
        first = """
            import microcontroller as mc
            mc.disable_interrupts()
            mc.disable_interrupts()
            print('left masked')
        """
        # Masked interrupts would keep CTRL-C out of the next run.
        second = """
            import microcontroller as mc, testboard
            print(testboard.irq_masked())
            try:
                while True:
                    pass
            except KeyboardInterrupt:
                print('interrupted')
            mc.disable_interrupts()
            mc.enable_interrupts()
            mc.enable_interrupts()
        """
        with self.board(first, second) as b:
            b.read_until(b"left masked\r\n")
            b.read_until(b"output:\r\n")
            self.assertEqual(strip_osc(b.read_until(b"\r\n")), b"False\r\n")
            b.send(b"\x03")
            b.read_until(b"interrupted\r\n")
            self.assertEqual(b.wait(), 1)
            self.assertIn(b"reboot requested", b.log)


if __name__ == "__main__":
    main()
