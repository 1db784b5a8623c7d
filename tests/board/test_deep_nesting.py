"""Nesting deep enough to reach the machine stack's limit, through every recursive path that checks
it: generators resumed by yield from and by for, plain calls (with a frame stack big enough to
let them reach the machine stack's limit first), a __repr__ that recurses, the printers and json
over nested lists, and the compiler over a long chain of unary operators. Each run catches the
error it raises and the board goes on to the next run; the sanitized and stress-heap twins of the
firmware run the same.

    test_deep_nesting.py FIRMWARE"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import HardwareTest, main  # noqa: E402

CATCH = """
import json
def attempt(name, f):
    try:
        f()
        print(name, 'done')
    except RuntimeError as e:
        print(name, 'RuntimeError', e)
def nested(n):
    x = []
    for i in range(n):
        x = [x]
    return x
"""

CASES = [
    ("yield from", "def g(n):\n    yield from g(n + 1)\nattempt('yield from', lambda: next(g(0)))\n"),
    ("for", "def g(n):\n    for x in g(n + 1):\n        yield x\nattempt('for', lambda: next(g(0)))\n"),
    ("calls", "def f(n):\n    return f(n + 1)\nattempt('calls', lambda: f(0))\n"),
    ("repr", "class R:\n    def __repr__(self):\n        return repr([self])\nattempt('repr', lambda: repr(R()))\n"),
    ("list repr", "x = nested(6000)\nattempt('list repr', lambda: repr(x))\n"),
    ("json", "x = nested(6000)\nattempt('json', lambda: json.dumps(x))\n"),
    ("compile", "attempt('compile', lambda: compile('-' * 8000 + 'x', 'deep', 'eval'))\n"),
]


class DeepNestingTest(HardwareTest):
    def test_each_path_raises_and_the_board_goes_on(self):
        programs = [CATCH + case for _, case in CASES] + ["print('after')\n"]
        # A frame stack and a heap that let Python calls and the compiler reach the machine stack.
        settings = b"TARNWICK_PYSTACK_SIZE = 120000\nTARNWICK_HEAP_START_SIZE = 100000\n"
        got, log, status = self.run_programs(*programs, files={"settings.toml": settings}, timeout=120)
        want = "".join("%s RuntimeError maximum recursion depth exceeded\n" % name for name, _ in CASES) + "after\n"
        self.assertEqual((got, status), (want, 0), log)


if __name__ == "__main__":
    main()
