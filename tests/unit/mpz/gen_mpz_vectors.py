#!/usr/bin/env python3
"""Writes the big-integer test table: random operands with the results CPython's int gives.

Usage: gen_mpz_vectors.py OUTPUT

An oracle table (tests/oracle/oracle_table.py). Integers are signed hexadecimal ("-1f");
byte strings are hexadecimal pairs, "." when empty; "." also stands for "none" in text fields.
The seed is fixed, so every build tests the same cases.
"""

import ctypes
import math
import os
import struct
import sys
import random

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "oracle"))
import oracle_table

SEED = 0x6D707A
SPECIAL_DIGITS = (0, 1, 2, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF)
EDGE_INTS = (0, 1, 2, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 2**30 - 1, 2**30, 2**31 - 1, 2**31, 2**32 - 1,
             2**32, 2**32 + 5, 2**48, 2**63, 2**64 - 1, 2**64)


def h(x):
    return format(x, "x")


def hb(b):
    return b.hex() if b else "."


class Gen:
    def __init__(self, rng):
        self.rng = rng

    def ndig(self):
        r = self.rng.random()
        if r < 0.3:
            return self.rng.randint(0, 2)
        if r < 0.75:
            return self.rng.randint(3, 6)
        if r < 0.96:
            return self.rng.randint(7, 20)
        return self.rng.randint(21, 56)

    def magnitude(self, nd=None):
        rng = self.rng
        if nd is None:
            if rng.random() < 0.06:
                return max(rng.choice(EDGE_INTS) + rng.choice((-1, 0, 0, 1)), 0)
            nd = self.ndig()
        mode = rng.random()
        v = 0
        for i in range(nd):
            if mode < 0.55:
                d = rng.getrandbits(16)
            elif mode < 0.85:
                d = rng.choice(SPECIAL_DIGITS) if rng.random() < 0.6 else rng.getrandbits(16)
            else:
                d = rng.choice((0, 0xFFFF))
            v |= d << (16 * i)
        return max(v, 0)

    def signed(self, nd=None):
        v = self.magnitude(nd)
        return -v if self.rng.random() < 0.5 else v


def float32_round(x):
    return ctypes.c_float(x).value


def spec_as_float(x):
    # Single-precision accumulation over the digits from the top, rounding at each step.
    mag = abs(x)
    digits = []
    while mag:
        digits.append(mag & 0xFFFF)
        mag >>= 16
    val = 0.0
    for d in reversed(digits):
        val = float32_round(val * 65536.0)
        val = float32_round(val + d)
    return -val if x < 0 else val


def to_base(x, base, base_char, comma, prefix):
    if x == 0:
        return (prefix or "") + "0"
    mag, out = abs(x), []
    group = 3 if base == 10 else 4
    n = 0
    while mag:
        mag, r = divmod(mag, base)
        if comma and n == group:
            out.append(comma)
            n = 0
        out.append(chr(ord("0") + r) if r < 10 else chr(ord(base_char) + r - 10))
        n += 1
    return ("-" if x < 0 else "") + (prefix or "") + "".join(reversed(out))


def main():
    out_path = sys.argv[1]
    rng = random.Random(SEED)
    g = Gen(rng)
    lines = []
    emit = lines.append

    for op, fn in (("add", lambda a, b: a + b), ("sub", lambda a, b: a - b), ("mul", lambda a, b: a * b),
                   ("and", lambda a, b: a & b), ("or", lambda a, b: a | b), ("xor", lambda a, b: a ^ b)):
        for _ in range(30000):
            a, b = g.signed(), g.signed()
            if rng.random() < 0.03:
                b = rng.choice((a, -a, ~a))
            emit(f"{op} {h(a)} {h(b)} {h(fn(a, b))}")

    for _ in range(20000):
        a = g.signed()
        b = rng.choice((a, -a, a + 1, a - 1)) if rng.random() < 0.3 else g.signed()
        emit(f"cmp {h(a)} {h(b)} {(a > b) - (a < b)}")

    for _ in range(40000):
        b = g.signed()
        if b == 0:
            b = rng.choice((1, -1, 0x8000, -0xFFFF))
        if rng.random() < 0.5:
            # Numerators built from the divisor, with quotient digits near the limits that make the
            # trial quotient digit too large.
            q = g.signed()
            r = rng.choice((0, abs(b) - 1, rng.randrange(abs(b))))
            a = b * q + (r if rng.random() < 0.5 else -r)
        else:
            a = g.signed()
        qq, rr = divmod(a, b)
        emit(f"divmod {h(a)} {h(b)} {h(qq)} {h(rr)}")

    for _ in range(5000):
        a = g.signed(rng.randint(0, 4))
        bits = max(a.bit_length(), 1)
        e = rng.randint(0, max(1, min(60, 3000 // bits)))
        emit(f"pow {h(a)} {h(e)} {h(a ** e)}")

    for _ in range(20000):
        a = g.signed()
        r = rng.random()
        n = rng.randint(0, 40) if r < 0.5 else rng.choice((16, 32, 48, 64, 15, 17)) if r < 0.7 \
            else rng.randint(41, 1500)
        emit(f"shl {h(a)} {n} {h(a << n)}")
    for _ in range(20000):
        a = g.signed()
        r = rng.random()
        if r < 0.5:
            n = rng.randint(0, 40)
        elif r < 0.7:
            n = rng.choice((16, 32, 48, 64, 15, 17, 31, 33))
        elif r < 0.9:
            n = rng.randint(0, max(1, a.bit_length() + 20))
        else:
            n = rng.choice((2**31 - 1, 2**31, 2**32 - 1, 1000000, 16 * 56, 16 * 57))
        emit(f"shr {h(a)} {n} {h(a >> n)}")

    for _ in range(20000):
        a = g.signed()
        mag = abs(a)
        hsh = mag & 0xFFFFFFFF
        if a < 0:
            hsh = (-hsh) & 0xFFFFFFFF
        if hsh >= 2**31:
            hsh -= 2**32
        fits = mag <= 0x7FFFFFFF
        emit(f"un {h(a)} {h(-a)} {h(~a)} {h(abs(a))} {a.bit_length()} {hsh} {int(fits)} {h(a if fits else 0)}")

    # Text out: CPython's own formats for bases 2, 8, 10 and 16, then other bases up to 32.
    formats = (
        (10, None, "a", None, lambda x: str(x)),
        (10, None, "a", ",", lambda x: f"{x:,}"),
        (10, None, "a", "_", lambda x: f"{x:_}"),
        (16, "0x", "a", None, lambda x: hex(x)),
        (16, None, "a", None, lambda x: format(x, "x")),
        (16, "0X", "A", None, lambda x: format(x, "#X")),
        (16, "0x", "a", "_", lambda x: format(x, "#_x")),
        (8, "0o", "a", None, lambda x: oct(x)),
        (8, None, "a", "_", lambda x: format(x, "_o")),
        (2, "0b", "a", None, lambda x: bin(x)),
        (2, "0b", "a", "_", lambda x: format(x, "#_b")),
    )
    for _ in range(33000):
        x = g.signed()
        base, prefix, base_char, comma, fmt = rng.choice(formats)
        text = fmt(x)
        assert text == to_base(x, base, base_char, comma, prefix)
        emit(f"str {base} {prefix or '.'} {base_char} {comma or '.'} {h(x)} {text}")
    for _ in range(6000):
        x = g.signed()
        base = rng.choice((3, 4, 5, 7, 9, 12, 31, 32))
        base_char = rng.choice("aA")
        comma = rng.choice((None, None, "_"))
        emit(f"str {base} . {base_char} {comma or '.'} {h(x)} {to_base(x, base, base_char, comma, None)}")

    # Text out in every base from 2 to 36 where the characters of one division step meet the next:
    # powers of the base and their neighbours (runs of zeros and of the top digit), values at the
    # edges of 16- and 32-bit words, and long random values; each read back by Python's own int.
    # A generator of its own leaves the cases around these as they were.
    rng_text = random.Random(SEED + 1)
    g_text = Gen(rng_text)

    def emit_text(x, base, base_char, comma):
        own = [f for f in formats if f[0] == base]
        if own:
            # Python's own text where it has one: its formats for bases 2, 8, 10 and 16.
            _, prefix, base_char, comma, fmt = rng_text.choice(own)
            text = fmt(x)
        else:
            prefix = None
            text = to_base(x, base, base_char, comma, None)
            assert int(text.replace(comma or "_", ""), base) == x
        emit(f"str {base} {prefix or '.'} {base_char} {comma or '.'} {h(x)} {text}")

    for base in range(2, 37):
        k_max = 3200 // int(math.log2(base))
        ks = sorted(set(list(range(0, 40)) + [rng_text.randint(40, k_max) for _ in range(12)] + [k_max]))
        for k in ks:
            for x in (base**k - 1, base**k, base**k + 1, (base - 1) * base**k):
                sign = rng_text.choice((1, -1))
                emit_text(sign * x, base, rng_text.choice("aA"), rng_text.choice((None, None, "_")))
        for j in list(range(1, 12)) + [40, 100, 199, 200]:
            for x in (2 ** (16 * j) - 1, 2 ** (16 * j), 2 ** (16 * j) + 1):
                emit_text(rng_text.choice((1, -1)) * x, base, "a", None)
        for _ in range(40):
            x = g_text.signed(rng_text.randint(57, 200))
            emit_text(x, base, rng_text.choice("aA"), rng_text.choice((None, "_")))
    emit("str 10 . a , 0 0")
    emit("str 16 0x a . 0 0x0")

    # Text in: digits of a base from 2 to 36, then whatever ends the scan.
    alphabet = "0123456789abcdefghijklmnopqrstuvwxyz"
    for _ in range(20000):
        base = rng.choice((2, 8, 10, 16, 36)) if rng.random() < 0.5 else rng.randint(2, 36)
        n = rng.choice((0, 1, 2)) if rng.random() < 0.1 else rng.randint(1, 90)
        digits = "".join(rng.choice(alphabet[:base]) for _ in range(n))
        digits = "".join(c.upper() if rng.random() < 0.5 else c for c in digits)
        if rng.random() < 0.1:
            digits = "0x" + digits
        enders = ["_", " ", "\x80", "-", "+", ".", "x"] + ([alphabet[base]] if base < 36 else [])
        tail = rng.choice(enders) + "".join(rng.choice(alphabet[:base]) for _ in range(rng.randint(0, 5))) \
            if rng.random() < 0.7 else ""
        text = (digits + tail).encode("latin-1")
        used = 0
        while used < len(text) and chr(text[used]).lower() in alphabet[:base]:
            used += 1
        value = int(text[:used].decode(), base) if used else 0
        neg = rng.random() < 0.5
        emit(f"parse {base} {int(neg)} {hb(text)} {used} {h(-value if neg else value)}")

    for _ in range(20000):
        x = g.signed()
        need = (x.bit_length() + 8) // 8
        length = rng.randint(0, need + 3) if rng.random() < 0.3 else max(0, need + rng.randint(-2, 2))
        big = rng.random() < 0.5
        signed = x < 0 and rng.random() < 0.9 or x >= 0 and rng.random() < 0.5
        order = "big" if big else "little"
        try:
            x.to_bytes(length, order, signed=signed)
            fits = True
        except OverflowError:
            fits = False
        if length == 0 and x == -1:
            # CPython lets -1 fit zero bytes; here zero bytes hold only the value 0.
            fits = False
        data = (x % (1 << (8 * length))).to_bytes(length, order)
        emit(f"tobytes {h(x)} {length} {int(big)} {int(signed)} {int(fits)} {hb(data)}")
    for _ in range(10000):
        n = rng.randint(0, 40)
        data = bytes(rng.choice((0, 0xFF, rng.getrandbits(8))) for _ in range(n))
        big = rng.random() < 0.5
        emit(f"frombytes {int(big)} {hb(data)} {h(int.from_bytes(data, 'big' if big else 'little'))}")

    for _ in range(10000):
        r = rng.random()
        if r < 0.6:
            bits = (rng.getrandbits(1) << 31) | (rng.randint(127, 254) << 23) | rng.getrandbits(23)
        else:
            bits = rng.getrandbits(32)
        f = struct.unpack("<f", struct.pack("<I", bits))[0]
        value = 0 if math.isinf(f) or math.isnan(f) else int(f)
        emit(f"fromfloat {bits:08x} {h(value)}")
    for _ in range(10000):
        x = g.signed(rng.randint(0, 9))
        f = spec_as_float(x)
        emit(f"float {h(x)} {struct.unpack('<I', struct.pack('<f', f))[0]:08x}")
    for _ in range(5000):
        bits = rng.getrandbits(64) if rng.random() < 0.7 else rng.choice((0, 1, 2**63, 2**64 - 1, 2**63 - 1, 2**32))
        signed = rng.random() < 0.5
        value = bits - 2**64 if signed and bits >= 2**63 else bits
        emit(f"ll {bits:016x} {int(signed)} {h(value)}")

    oracle_table.write(out_path, (line.split() for line in lines), "tests/unit/mpz/gen_mpz_vectors.py")


if __name__ == "__main__":
    main()
