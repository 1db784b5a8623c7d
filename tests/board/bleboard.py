"""Shared pieces of the Bluetooth board tests: programs that check expressions line by line, the
radio medium with its trace, and several boards on it.

A checked program prints one line per entry: "<source> -> <repr>" for a value, "<source> -> ok"
for a statement, "<source> !! <Type>: <message>" for what it raises.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import boardtest  # noqa: E402
from blepeer import Addr, BlePeer, Medium, PeerError  # noqa: E402,F401
from boardtest import CONFIG, BoardTest, program_runs  # noqa: E402

RADIOMEDIUM = CONFIG["radiomedium"]
# The boards of a medium test run the firmware of this build, or its sanitized twin.
FIRMWARE = os.environ.get("TW_BLE_FIRMWARE", CONFIG["firmware"])
boardtest.EXE = FIRMWARE

CHECKER = '''
import _bleio, supervisor
G = {"_bleio": _bleio, "a": _bleio.adapter, "supervisor": supervisor}
def check(src):
    try:
        code = compile(src, "<t>", "eval")
        expr = True
    except SyntaxError:
        code = compile(src, "<t>", "exec")
        expr = False
    try:
        r = eval(code, G)
        print(src, "->", repr(r) if expr else "ok")
    except Exception as e:
        print(src, "!!", type(e).__name__ + ":", str(e))
def since(t0):
    return (supervisor.ticks_ms() - t0) & 0x1FFFFFFF  # ticks_ms wraps at 2**29, a minute after boot
def sleep(s):
    t0 = supervisor.ticks_ms()
    while since(t0) < int(s * 1000):
        pass
'''


def checked_program(sources):
    """A program that checks each source in turn."""
    return CHECKER + "".join("check(%r)\n" % s for s in sources)


def expected_lines(cases):
    """The lines a checked program prints for (source, outcome) pairs: an outcome starting with "!!"
    is what is raised, "ok" a statement, anything else the repr of the value."""
    lines = []
    for src, outcome in cases:
        if outcome.startswith("!!") or outcome == "ok":
            lines.append("%s %s" % (src, outcome) if outcome.startswith("!!") else "%s -> ok" % src)
        else:
            lines.append("%s -> %s" % (src, outcome))
    return lines


def program_output(text):
    """The lines code.py printed in its first run, which must have ended."""
    run = next(run for run in program_runs(text) if run.name == "code.py")
    if not run.finished:
        raise ValueError("code.py did not end its run")
    lines = run.output.split("\n")
    while lines and lines[-1] == "":
        lines.pop()
    return lines


class BleTest(BoardTest):
    def run_program(self, code, *args, timeout=30):
        """Runs code.py once on a fresh board alone: its output lines."""
        d = self.drive(files={"code.py": code})
        out, log, status = self.run_board(d, "--vm-runs=2", *args, timeout=timeout)
        self.assertEqual(status, 0, log)
        return program_output(out)

    def assertLines(self, got, want):
        self.assertEqual(len(got), len(want), "\n".join(got))
        for g, w in zip(got, want):
            self.assertEqual(g, w)

    def medium(self, *args, members=2):
        return Medium(RADIOMEDIUM, self.tmp, *args, wait_for=members)

    def boards(self, stack, medium, programs, *args, timeout=60, rt=False, consoles=()):
        """Starts one board per (device id, code.py, its own options...) on the medium, each with its
        own drive and the options given to all, paced to the host clock with rt; consoles names a
        console kind per board (default "pipe"). They are ended when stack closes."""
        started = []
        for i, (device_id, code, *own) in enumerate(programs):
            d = self.drive("flash-%x.bin" % device_id, files={"code.py": code})
            console = consoles[i] if i < len(consoles) else "pipe"
            started.append(stack.enter_context(self.board(
                d, "--bt-medium=" + medium.path, "--device-id=%#x" % device_id, *args, *own, timeout=timeout,
                rt=rt, console=console)))
        return started

    def finish(self, *boards):
        """Waits for each board to end its runs: the output lines of its first program run."""
        lines = []
        for b in boards:
            b.expect_exit(0)
            lines.append(program_output(b.output))
        return lines
