"""Rotary encoders: quadrature sequences driven through the wires P1_04 -> ENC_A and P1_05 -> ENC_B,
forward and backward, with bounces and invalid jumps, for several divisors; the positions they give
are checked against the transition table run here over the same sequence."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import HardwareTest, main  # noqa: E402

# Indexed by old state << 2 | new state, A in bit 1 and B in bit 0.
TRANSITIONS = [0, -1, 1, 0, 1, 0, 0, -1, -1, 0, 0, 1, 0, 1, -1, 0]

FORWARD = [0b01, 0b00, 0b10, 0b11]  # from 11
BACKWARD = [0b10, 0b00, 0b01, 0b11]
BOUNCES = [0b01, 0b11, 0b01, 0b00, 0b01, 0b00, 0b10, 0b00, 0b10, 0b11]
INVALID = [0b00, 0b11, 0b01, 0b10, 0b11, 0b00, 0b10, 0b01, 0b11]
SEQUENCE = FORWARD * 3 + BACKWARD * 2 + BOUNCES + INVALID + BACKWARD * 3 + FORWARD


def signed8(v):
    return ((v + 128) & 0xFF) - 128


def positions(states, divisor, state=0b11):
    """The position after each state. Each pin that changed runs the edge handler once, and every
    run reads both pins, so it sees the new state."""
    sub = pos = 0
    divisor = signed8(divisor)
    out = []
    for new in states:
        for _ in range(bin(state ^ new).count("1")):
            sub = signed8(sub + TRANSITIONS[(state << 2) | new])
            state = new
            if sub >= divisor:
                pos, sub = pos + 1, 0
            elif sub <= -divisor:
                pos, sub = pos - 1, 0
        out.append(pos)
    return out


DRIVE = """
    import board, digitalio, rotaryio, microcontroller as mc
    a = digitalio.DigitalInOut(mc.pin.P1_04)
    b = digitalio.DigitalInOut(mc.pin.P1_05)
    a.switch_to_output(True)
    b.switch_to_output(True)
    def step(s):
        # Both pins change at once; the edge handlers run as interrupts are unmasked.
        mc.disable_interrupts()
        a.value = s >> 1
        b.value = s & 1
        mc.enable_interrupts()
"""


class EncoderTest(HardwareTest):
    def test_positions_follow_the_transition_table(self):
        divisors = [4, 2, 1, 0, -1, 3]
        program = (DRIVE, """
            for divisor in %r:
                a.value = b.value = True
                e = rotaryio.IncrementalEncoder(board.ENC_A, board.ENC_B, divisor=divisor)
                seen = []
                for s in %r:
                    step(s)
                    seen.append(e.position)
                print(e.divisor, seen)
                e.deinit()
        """ % (divisors, SEQUENCE))
        want = "".join("%d %r\n" % (d, positions(SEQUENCE, d)) for d in divisors)
        self.assertRuns(program, want)

    def test_properties(self):
        self.assertRuns((DRIVE, """
            a.value = False
            e = rotaryio.IncrementalEncoder(pin_b=board.ENC_B, pin_a=board.ENC_A)
            print(e.position, e.divisor)
            # From 01, a partial count of two forward steps survives setting the position.
            for s in [0b00, 0b10]:
                step(s)
            e.position = 10
            for s in [0b11, 0b01]:
                step(s)
            print(e.position)
            for d in (300, 200, -1, 4):
                e.divisor = d
                print(e.divisor, end=' ')
            print()
            for bad in (1.5, 'x'):
                try:
                    e.position = bad
                except TypeError:
                    print('TypeError')
            with e:
                pass
            e.deinit()
            for attr in ('position', 'divisor'):
                try:
                    getattr(e, attr)
                except ValueError as x:
                    print(x)
            for args in ((None, board.ENC_B), (board.ENC_A, 5)):
                try:
                    rotaryio.IncrementalEncoder(*args)
                except TypeError as x:
                    print(x)
            print(list(rotaryio.__dict__))
        """), """\
            0 4
            11
            44 -56 -1 4 
            TypeError
            TypeError
            Object has been deinitialized and can no longer be used. Create a new object.
            Object has been deinitialized and can no longer be used. Create a new object.
            pin_a must be of type Pin, not NoneType
            pin_b must be of type Pin, not int
            ['__name__', 'IncrementalEncoder']
        """)

    def test_an_encoder_live_at_the_end_of_a_run_lets_go_of_its_pins(self):
        first = (DRIVE, """
            import testboard
            e = rotaryio.IncrementalEncoder(board.ENC_A, board.ENC_B)
            step(0b01)
            print('live', e.position, testboard.gpio_callbacks(board.ENC_A))
        """)
        # The heap of the first run is gone: its encoder's callback records must be too, before
        # this run's objects take their place and the pins move again.
        second = (DRIVE, """
            import testboard
            print(testboard.gpio_callbacks(board.ENC_A))
            e = rotaryio.IncrementalEncoder(board.ENC_A, board.ENC_B)
            for s in FORWARD * 2:
                step(s)
            print(e.position, testboard.gpio_callbacks(board.ENC_A))
        """.replace("FORWARD", repr(FORWARD)))
        got, log, status = self.run_programs(first, second)
        self.assertEqual((got, status), ("live 0 2\n0\n2 2\n", 0), log)


if __name__ == "__main__":
    main()
