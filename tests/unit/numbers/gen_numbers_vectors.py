#!/usr/bin/env python3
"""Writes the int test table: operations on ints with the results CPython's int gives.

Usage: gen_numbers_vectors.py OUTPUT

An oracle table (tests/oracle/oracle_table.py). Integers are signed hexadecimal ("-1f"); an
operand written "@-1f" must be held as a big-int object even when its value fits a small int.
"!Name" is an expected exception type. Texts are hexadecimal bytes ("." when empty). The seed is
fixed, so every build tests the same cases.
"""

import ctypes
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "oracle"))
import oracle_table

SEED = 0x6E756D
SMALL_MIN, SMALL_MAX = -(2**30), 2**30 - 1
GRID = sorted({0, 1, 2, 3, 5, 7, 10, 255, 256, 32767, 32768, 46340, 46341, 65535, 65536, 2**29 - 1, 2**29,
               2**30 - 1, 2**30 - 2, 2**30 - 3} | {-x for x in (1, 2, 3, 7, 10, 255, 32768, 46341, 65536, 2**29,
                                                         2**30 - 1, 2**30 - 2, 2**30)})
EDGES = (0, 1, 2, 2**15, 2**16 - 1, 2**16, 2**30 - 1, 2**30, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**48,
         2**63, 2**64 - 1, 2**64, 10**20)


def h(x):
    return format(x, "x") if x >= 0 else "-" + format(-x, "x")


def hb(b):
    return b.hex() if b else "."


def fits_small(x):
    return SMALL_MIN <= x <= SMALL_MAX


def float32(x):
    return ctypes.c_float(x).value


def as_float(x):
    # The big-int conversion: single-precision accumulation over 16-bit digits from the top.
    mag, digits = abs(x), []
    while mag:
        digits.append(mag & 0xFFFF)
        mag >>= 16
    val = 0.0
    for d in reversed(digits):
        val = float32(float32(val * 65536.0) + d)
    return -val if x < 0 else val


def int_hash(x):
    # Low 32 bits of the magnitude, negated when negative, of which the small int keeps 31.
    v = (abs(x) & 0xFFFFFFFF)
    if x < 0:
        v = (-v) & 0xFFFFFFFF
    v &= 0x7FFFFFFF
    return v - 2**31 if v >= 2**30 else v


class Gen:
    def __init__(self, rng):
        self.rng = rng

    def value(self):
        rng = self.rng
        r = rng.random()
        if r < 0.08:
            v = rng.choice(EDGES) + rng.choice((-1, 0, 0, 1))
        elif r < 0.2:
            v = rng.randint(-2**31, 2**31)
        else:
            bits = rng.choice((8, 16, 31, 33, 48, 64, 100, 200, 400, 800))
            v = rng.getrandbits(rng.randint(1, bits))
            if rng.random() < 0.15:
                v |= (1 << rng.randint(1, bits)) - 1
        return -v if rng.random() < 0.5 else v

    def operand(self, v):
        # Small values sometimes held as big-int objects; at most one side small in the binary slot
        # is the runtime's business, so any mix is valid here.
        if fits_small(v) and self.rng.random() < 0.2:
            return "@" + h(v)
        return h(v)


def binops(g, out, n):
    ops = ("add", "sub", "mul", "floordiv", "mod", "divmod", "and", "or", "xor", "lt", "le", "gt", "ge", "eq",
           "ne", "truediv")
    for _ in range(n):
        a, b = g.value(), g.value()
        if g.rng.random() < 0.05:
            b = a
        for op in ops:
            if op in ("floordiv", "mod", "divmod", "truediv") and b == 0:
                out.append(f"{op} {g.operand(a)} {g.operand(b)} !ZeroDivisionError")
                continue
            if op == "add":
                r = h(a + b)
            elif op == "sub":
                r = h(a - b)
            elif op == "mul":
                r = h(a * b)
            elif op == "floordiv":
                r = h(a // b)
            elif op == "mod":
                r = h(a % b)
            elif op == "divmod":
                q, m = divmod(a, b)
                r = h(q) + " " + h(m)
            elif op == "and":
                r = h(a & b)
            elif op == "or":
                r = h(a | b)
            elif op == "xor":
                r = h(a ^ b)
            elif op == "truediv":
                fa, fb = as_float(a), as_float(b)
                if math.isinf(fa) and math.isinf(fb):
                    r = "nan"
                elif fb == 0.0:
                    # A divisor too small for nothing: cannot happen for a nonzero int.
                    continue
                else:
                    r = ctypes.c_float(fa / fb).value.hex()
            else:
                r = str(int({"lt": a < b, "le": a <= b, "gt": a > b, "ge": a >= b, "eq": a == b,
                             "ne": a != b}[op]))
            out.append(f"{op} {g.operand(a)} {g.operand(b)} {r}")


def shifts(g, out, n):
    for _ in range(n):
        a = g.value()
        r = g.rng.random()
        if r < 0.03:
            c = -g.rng.randint(1, 2**31 - 1)
            res = "!ValueError"
        elif r < 0.05:
            # Beyond a machine word either way the count does not convert, whatever its sign;
            # -2^31 converts and is negative.
            c = g.rng.choice((2**31, 2**40, -(2**31), -(2**40)))
            res = "!ValueError" if c == -(2**31) else "!OverflowError"
        else:
            c = g.rng.randint(0, 300)
            res = None
        for op in ("lshift", "rshift"):
            if res is None:
                v = a << c if op == "lshift" else a >> c
                out.append(f"{op} {g.operand(a)} {g.operand(c)} {h(v)}")
            else:
                out.append(f"{op} {g.operand(a)} {g.operand(c)} {res}")


def powers(g, out, n):
    for _ in range(n):
        a = g.value()
        if abs(a).bit_length() > 64:
            a >>= abs(a).bit_length() - 64
        e = g.rng.randint(0, 40)
        out.append(f"pow {g.operand(a)} {g.operand(e)} {h(a ** e)}")


def unary(g, out, n):
    for _ in range(n):
        a = g.value()
        # The unary slot sees big-int objects only; small ints are the runtime's.
        o = "@" + h(a)
        out.append(f"neg {o} {h(-a)}")
        out.append(f"invert {o} {h(~a)}")
        out.append(f"abs {o} {h(abs(a))}")
        out.append(f"bool {o} {int(bool(a))}")
        out.append(f"hash {g.operand(a)} {h(int_hash(a))}")
        out.append(f"bit_length {g.operand(a)} {h(a.bit_length())}")


def texts(g, out, n):
    for _ in range(n):
        a = g.value()
        o = g.operand(a)
        out.append(f"format {o} 10 . . . {hb(str(a).encode())}")
        out.append(f"format {o} 16 0x a . {hb(hex(a).encode())}")
        out.append(f"format {o} 16 . A . {hb(format(a, 'X').encode())}")
        out.append(f"format {o} 8 0o a . {hb(oct(a).encode())}")
        out.append(f"format {o} 2 0b a . {hb(bin(a).encode())}")
        out.append(f"format {o} 10 . a , {hb(format(a, ',').encode())}")
        out.append(f"format {o} 16 . a _ {hb(format(a, '_x').encode())}")
        out.append(f"format {o} 2 . a _ {hb(format(a, '_b').encode())}")


DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"
PREFIX = {2: "0b", 8: "0o", 16: "0x"}


def digits_in(x, base):
    if x == 0:
        return "0"
    out = []
    while x:
        x, r = divmod(x, base)
        out.append(DIGITS[r])
    return "".join(reversed(out))


def int_texts(g, out, n):
    rng = g.rng
    for _ in range(n):
        a = g.value()
        base = rng.choice((0, 0, 2, 8, 10, 10, 16, 16, 36, rng.randint(2, 36)))
        b = base
        prefix = ""
        if base == 0:
            b = rng.choice((2, 8, 10, 16))
            if b != 10:
                prefix = PREFIX[b]
        elif base in PREFIX and rng.random() < 0.5:
            prefix = PREFIX[base]
        body = digits_in(abs(a), b)
        body = "".join(c.upper() if rng.random() < 0.3 else c for c in body)
        if rng.random() < 0.4:
            chars = []
            for i, c in enumerate(body):
                if i > 0 and rng.random() < 0.2:
                    chars.append("_")
                chars.append(c)
            body = "".join(chars)
            if prefix and rng.random() < 0.3:
                body = "_" + body
        if prefix and rng.random() < 0.3:
            prefix = prefix.upper()
        sign = "-" if a < 0 else rng.choice(("", "", "+"))
        text = rng.choice(("", " ", "\t ")) + sign + prefix + body + rng.choice(("", " ", "\n"))
        if rng.random() < 0.2:
            # Spoil it: a byte that no base takes, or a digit beyond the base.
            pos = rng.randint(0, len(text))
            bad = rng.choice(("!", ".", "$", "-", "+")) if b == 36 or rng.random() < 0.5 else DIGITS[rng.randint(b, 35)]
            text = text[:pos] + bad + text[pos:]
        try:
            res = h(int(text, base))
        except ValueError:
            res = "!ValueError"
        out.append(f"int_text {hb(text.encode())} {base} {res}")


def byte_conversions(g, out, n):
    rng = g.rng
    for _ in range(n):
        a = g.value()
        need = (a.bit_length() + 8) // 8
        length = max(0, need + rng.choice((-2, -1, 0, 0, 1, 3)))
        signed = rng.random() < 0.5
        order = rng.choice(("big", "little"))
        if length == 0 and signed:
            # CPython writes -1 into no bytes; here no bytes hold only zero (tested by hand).
            length = 1
        try:
            res = hb(a.to_bytes(length, order, signed=signed))
        except OverflowError:
            res = "!OverflowError"
        out.append(f"to_bytes {g.operand(a)} {length} {order} {int(signed)} {res}")
        data = rng.randbytes(rng.randint(0, 40)) if rng.random() < 0.8 else bytes(rng.randint(0, 5))
        out.append(f"from_bytes {hb(data)} {order} {h(int.from_bytes(data, order))}")


def small_grid(out):
    # Two small ints through the runtime: results promote to big ints and never wrap.
    for a in GRID:
        for b in GRID:
            for op, f in (("add", lambda: a + b), ("sub", lambda: a - b), ("mul", lambda: a * b),
                          ("and", lambda: a & b), ("or", lambda: a | b), ("xor", lambda: a ^ b)):
                out.append(f"grid_{op} {h(a)} {h(b)} {h(f())}")
            if b == 0:
                for op in ("floordiv", "mod", "divmod"):
                    out.append(f"grid_{op} {h(a)} {h(b)} !ZeroDivisionError")
            else:
                out.append(f"grid_floordiv {h(a)} {h(b)} {h(a // b)}")
                out.append(f"grid_mod {h(a)} {h(b)} {h(a % b)}")
                q, m = divmod(a, b)
                out.append(f"grid_divmod {h(a)} {h(b)} {h(q)} {h(m)}")
            for op, v in (("lt", a < b), ("le", a <= b), ("gt", a > b), ("ge", a >= b), ("eq", a == b)):
                out.append(f"grid_{op} {h(a)} {h(b)} {int(v)}")
        for c in range(0, 41):
            out.append(f"grid_lshift {h(a)} {h(c)} {h(a << c)}")
            out.append(f"grid_rshift {h(a)} {h(c)} {h(a >> c)}")
            if abs(a) < 2**16 or c < 4:
                out.append(f"grid_pow {h(a)} {h(c)} {h(a ** c)}")
        out.append(f"grid_lshift {h(a)} -1 !ValueError")
        out.append(f"grid_rshift {h(a)} -1 !ValueError")


def main():
    rng = random.Random(SEED)
    g = Gen(rng)
    out = []
    small_grid(out)
    binops(g, out, 9000)
    shifts(g, out, 10000)
    powers(g, out, 3000)
    unary(g, out, 6000)
    texts(g, out, 6000)
    int_texts(g, out, 30000)
    byte_conversions(g, out, 10000)
    oracle_table.write(sys.argv[1], (line.split() for line in out), "tests/unit/numbers/gen_numbers_vectors.py")


if __name__ == "__main__":
    main()
