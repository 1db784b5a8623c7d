"""Simulated time as a program sees it: every jump and return lets 100 microseconds pass, and the
models' events reach the program at the very times they fall due, wherever they fall among those
steps: console bytes arriving while a loop runs (with the supervisor's tick running too, and while
interrupts are masked), a busy delay. The figures are exact: they are what the board has always
shown, and any change to how the waits are taken must keep them."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import HardwareTest, main  # noqa: E402

PROGRAM = """
    import sys, time, testboard, microcontroller as mc
    now = testboard.now_us
    def f():
        return 1
    def loops():
        t0 = now()
        m0 = time.monotonic_ns()
        i = 0
        while i < 1000:
            i += 1
        t1 = now()
        m1 = time.monotonic_ns()
        for _ in range(500):
            f()
        t2 = now()
        # The clock counts whole 1/32768 s: it agrees to within one of those.
        return t1 - t0, t2 - t1, abs((m1 - m0) // 1000 - (t1 - t0)) < 31
    def arrivals():
        # Forty bytes on the line, one every 86.8 us: how many have arrived at each pass of a loop.
        testboard.console_type(b'0123456789' * 4)
        start = now()
        counts = []
        while len(counts) < 16:
            counts.append(testboard.console_available())
        return now() - start, counts, sys.stdin.read(40) == '0123456789' * 4
    print('quiet', loops(), arrivals())
    # Writes to the drive start the supervisor's tick until they are flushed: an interrupt every
    # 1/1024 s meanwhile.
    with open('/t.txt', 'wb') as out:
        out.write(bytes(4096))
        print('ticking', loops(), arrivals())
    mc.disable_interrupts()
    testboard.console_type(b'de')
    start = now()
    i = 0
    while i < 100:
        i += 1
    print('masked', testboard.console_available(), now() - start)
    mc.enable_interrupts()
    print('unmasked', testboard.console_available(), now() - start, sys.stdin.read(2))
    start = now()
    mc.delay_us(250)
    print('delay', now() - start)
"""


class TimingTest(HardwareTest):
    def test_jumps_calls_and_model_events_keep_their_simulated_times(self):
        counts = "[3, 6, 10, 13, 17, 20, 24, 27, 31, 34, 38, 40, 40, 40, 40, 40]"
        self.assertRuns(PROGRAM, """\
            quiet (100400, 100400, True) (5000, %s, True)
            ticking (100400, 100400, True) (5000, %s, True)
            masked 0 10300
            unmasked 2 10800 de
            delay 350
        """ % (counts, counts))


if __name__ == "__main__":
    main()
