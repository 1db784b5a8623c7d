"""Nesting deep enough to reach the machine stack's limit, through every recursive path that checks
it: generators resumed by yield from and by for, plain calls (with a frame stack big enough to
let them reach the machine stack's limit first), a __repr__ that recurses, the printers and json
over nested lists, hashes, equality and order of nested tuples and lists, and the compiler over a
long chain of unary operators. Each run catches the error it raises and the board goes on to the
next run; the sanitized and stress-heap twins of the firmware run the same. A chain of causes as
long prints whole, caught and uncaught.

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
def nested_tuple(n):
    x = ()
    for i in range(n):
        x = (x,)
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
    ("hash", "x = nested_tuple(6000)\nattempt('hash', lambda: hash(x))\n"),
    ("set", "x = nested_tuple(6000)\nattempt('set', lambda: {x})\n"),
    ("dict key", "x = nested_tuple(6000)\nattempt('dict key', lambda: {x: 1})\n"),
    ("frozenset", "x = nested_tuple(6000)\nattempt('frozenset', lambda: hash(frozenset([x])))\n"),
    ("tuple order", "x = nested_tuple(4000)\ny = nested_tuple(4000)\nattempt('tuple order', lambda: x < y)\n"),
    ("list equality", "x = nested(4000)\ny = nested(4000)\nattempt('list equality', lambda: x == y)\n"),
]

CHAIN = """
import traceback
def chain(n):
    e = ValueError('base')
    for i in range(n):
        try:
            raise ValueError(i) from e
        except ValueError as f:
            e = f
    return e
e = chain(4000)
traceback.print_exception(e)
print('caught chain printed')
raise e
"""


class DeepNestingTest(HardwareTest):
    def test_each_path_raises_and_the_board_goes_on(self):
        programs = [CATCH + case for _, case in CASES] + ["print('after')\n"]
        # A frame stack and a heap that let Python calls and the compiler reach the machine stack.
        settings = b"TARNWICK_PYSTACK_SIZE = 120000\nTARNWICK_HEAP_START_SIZE = 100000\n"
        got, log, status = self.run_programs(*programs, files={"settings.toml": settings}, timeout=120)
        want = "".join("%s RuntimeError maximum recursion depth exceeded\n" % name for name, _ in CASES) + "after\n"
        self.assertEqual((got, status), (want, 0), log)

    def test_a_long_chain_of_causes_prints_whole(self):
        got, log, status = self.run_programs(CHAIN, "print('after')\n", timeout=120)
        lines = got.splitlines()
        printed = lines.index("caught chain printed")
        for part in (lines[:printed], lines[printed + 1:-1]):
            self.assertEqual([line for line in part if line.startswith("ValueError: ")],
                             ["ValueError: base"] + ["ValueError: %d" % i for i in range(4000)], log)
            self.assertEqual(sum(line.startswith("The above exception was the direct cause") for line in part), 4000)
        self.assertEqual(lines[-3:], ["  File \"/prog0.py\", line 8, in chain", "ValueError: 3999", "after"])
        self.assertEqual(status, 0, log)


if __name__ == "__main__":
    main()
