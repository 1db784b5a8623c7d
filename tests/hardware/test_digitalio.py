"""DigitalInOut over the test board's wired pairs: every direction, pull, drive mode and value on
one pin against every pull on its partner, the values both read and the level of their net; the
test hand; the errors."""
import itertools
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import ATTEMPT, HardwareTest, main  # noqa: E402

# One pin's set-ups: (name, statement that sets up pin x).
SETUPS = [
    ("in", "x.switch_to_input()"),
    ("in-up", "x.switch_to_input(pull=digitalio.Pull.UP)"),
    ("in-down", "x.switch_to_input(pull=digitalio.Pull.DOWN)"),
    ("pp0", "x.switch_to_output(value=False)"),
    ("pp1", "x.switch_to_output(value=True)"),
    ("od0", "x.switch_to_output(False, drive_mode=digitalio.DriveMode.OPEN_DRAIN)"),
    ("od1", "x.switch_to_output(True, digitalio.DriveMode.OPEN_DRAIN)"),
]
PARTNER = SETUPS[:3]


def drives(name):
    """The level a set-up drives onto its net, or None."""
    return {"pp0": 0, "pp1": 1, "od0": 0}.get(name)


def net_level(a, b):
    """A driver at 0 wins, then one at 1, then a pull-up gives 1; otherwise the net reads 0."""
    levels = {drives(a), drives(b)}
    if 0 in levels:
        return 0
    if 1 in levels:
        return 1
    return 1 if "in-up" in (a, b) else 0


def reads(name, net):
    """What the pin's value reads: an output its own level, an input the net."""
    return bool(int(name[-1])) if name[:2] in ("pp", "od") else bool(net)


class DigitalInOutTest(HardwareTest):
    def test_every_set_up_against_its_partner_on_both_wired_pairs(self):
        cases = list(itertools.product(SETUPS, PARTNER, [("P1_00", "P1_01"), ("P1_03", "P1_02")]))
        lines = ["import digitalio, testboard, microcontroller as mc", "P = mc.pin", "pins = {}",
                 "def dio(name):",
                 "    if name not in pins:",
                 "        pins[name] = digitalio.DigitalInOut(getattr(P, name))",
                 "    return pins[name]"]
        want = []
        for (a, set_a), (b, set_b), (pa, pb) in cases:
            lines.append("x = dio(%r); %s" % (pa, set_a))
            lines.append("x = dio(%r); %s" % (pb, set_b))
            lines.append("print(dio(%r).value, dio(%r).value, testboard.level(P.%s), testboard.level(P.%s))"
                         % (pa, pb, pa, pb))
            net = net_level(a, b)
            want.append("%s %s %d %d\n" % (reads(a, net), reads(b, net), net, net))
        self.assertRuns("\n".join(lines) + "\n", "".join(want))

    def test_state_after_each_switch_and_setter(self):
        self.assertRuns("""
            import digitalio, testboard, microcontroller as mc
            D, P, M = digitalio.Direction, digitalio.Pull, digitalio.DriveMode
            x = digitalio.DigitalInOut(mc.pin.P1_02)
            print(x.direction, x.pull, x.value)
            x.switch_to_output(value=True)
            print(x.direction, x.drive_mode, x.value)
            x.switch_to_output(True, drive_mode=None)
            print(x.drive_mode)
            x.drive_mode = M.OPEN_DRAIN
            print(x.drive_mode, x.value, testboard.level(mc.pin.P1_02))
            x.drive_mode = 'anything'
            print(x.drive_mode, testboard.level(mc.pin.P1_02))
            x.direction = D.INPUT
            print(x.direction, x.pull)
            x.pull = P.DOWN
            print(x.pull)
            x.pull = None
            print(x.pull)
            x.switch_to_input(pull=P.UP)
            x.direction = D.OUTPUT
            print(x.direction, x.value, x.drive_mode, testboard.level(mc.pin.P1_02))
            x.direction = D.INPUT
            print(x.pull)
            print(D.INPUT, D.OUTPUT, P.UP, P.DOWN, M.PUSH_PULL, M.OPEN_DRAIN, list(digitalio.__dict__))
        """, """\
            digitalio.Direction.INPUT None False
            digitalio.Direction.OUTPUT digitalio.DriveMode.PUSH_PULL True
            digitalio.DriveMode.PUSH_PULL
            digitalio.DriveMode.OPEN_DRAIN True 0
            digitalio.DriveMode.PUSH_PULL 1
            digitalio.Direction.INPUT None
            digitalio.Pull.DOWN
            None
            digitalio.Direction.OUTPUT False digitalio.DriveMode.PUSH_PULL 0
            None
            digitalio.Direction.INPUT digitalio.Direction.OUTPUT digitalio.Pull.UP digitalio.Pull.DOWN \
digitalio.DriveMode.PUSH_PULL digitalio.DriveMode.OPEN_DRAIN ['__name__', 'DigitalInOut', 'Direction', \
'DriveMode', 'Pull']
        """)

    def test_the_test_hand_drives_and_releases_a_line(self):
        self.assertRuns("""
            import digitalio, testboard, microcontroller as mc
            x = digitalio.DigitalInOut(mc.pin.P1_01)
            x.switch_to_input(pull=digitalio.Pull.UP)
            testboard.drive(mc.pin.P1_00, 0)
            print(x.value, testboard.level(mc.pin.P1_00))
            testboard.drive(mc.pin.P1_01, 1)
            print(x.value)
            testboard.release(mc.pin.P1_01)
            testboard.release(mc.pin.P1_00)
            print(x.value)
        """, "False 0\nFalse\nTrue\n")

    def test_errors(self):
        self.assertRuns((ATTEMPT, """
            import digitalio, microcontroller as mc
            x = digitalio.DigitalInOut(mc.pin.P1_02)
            attempt(lambda: x.drive_mode)
            attempt(lambda: setattr(x, 'drive_mode', digitalio.DriveMode.PUSH_PULL))
            attempt(lambda: setattr(x, 'value', True))
            attempt(lambda: x.switch_to_input(pull=1))
            attempt(lambda: setattr(x, 'pull', 'up'))
            attempt(lambda: setattr(x, 'direction', 1))
            x.switch_to_output()
            attempt(lambda: x.pull)
            attempt(lambda: setattr(x, 'pull', None))
            attempt(lambda: digitalio.DigitalInOut(pin=mc.pin.P0_01))
            attempt(lambda: digitalio.DigitalInOut(None))
            attempt(lambda: digitalio.DigitalInOut())
            attempt(lambda: digitalio.DigitalInOut(mc.pin.P0_01, mc.pin.P0_02))
            y = digitalio.DigitalInOut(mc.pin.P1_02)
            print(y.direction)
            with y:
                pass
            y.deinit()
            y.deinit()
            attempt(lambda: y.value)
            attempt(lambda: y.switch_to_input(pull=1))
            attempt(lambda: y.switch_to_output(value=True))
            attempt(lambda: setattr(y, 'direction', 'bad'))
            class Line(digitalio.DigitalInOut):
                pass
            z = Line(mc.pin.P1_02)
            z.switch_to_output(value=True)
            print(type(z).__name__, z.value, z.drive_mode)
            attempt(lambda: digitalio.DigitalInOut.deinit(5))
        """), """\
            AttributeError Drive mode not used when direction is input.
            AttributeError Drive mode not used when direction is input.
            AttributeError Cannot set value when direction is input.
            TypeError pull must be of type Pull or None, not int
            TypeError pull must be of type Pull or None, not str
            ValueError Invalid direction
            AttributeError Pull not used when direction is output.
            AttributeError Pull not used when direction is output.
            TypeError function doesn't take keyword arguments
            TypeError pin must be of type Pin, not NoneType
            TypeError function takes 1 positional arguments but 0 were given
            TypeError function takes 1 positional arguments but 2 were given
            digitalio.Direction.INPUT
            ValueError Object has been deinitialized and can no longer be used. Create a new object.
            ValueError Object has been deinitialized and can no longer be used. Create a new object.
            ValueError Object has been deinitialized and can no longer be used. Create a new object.
            ValueError Object has been deinitialized and can no longer be used. Create a new object.
            Line True digitalio.DriveMode.PUSH_PULL
            TypeError self must be of type DigitalInOut, not int
        """)


if __name__ == "__main__":
    main()
