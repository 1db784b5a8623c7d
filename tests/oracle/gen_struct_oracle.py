#!/usr/bin/env python3
"""CPython's struct bytes for every typecode in '<' and '>' modes, as an oracle table
(oracle_table.py) for the packed-value tests: mode, typecode, the value (a decimal int or a hex
float) and the packed bytes. Floats are first narrowed to single precision, as the firmware holds
them."""
import struct
import sys

import oracle_table

INTS = {
    'b': [0, 1, -1, 127, -128],
    'B': [0, 1, 200, 255],
    'h': [0, -2, 32767, -32768, 12345],
    'H': [0, 65279, 65535],
    'i': [0, -1, 2**30, -2**31, 2**31 - 1],
    'l': [7, -7, 2**31 - 1],
    'I': [0, 2**30 - 1, 2**32 - 1],
    'L': [1, 2**31],
    'q': [0, -1, 1, 2**40 + 5, -2**63, 2**63 - 1, -2**30 - 1],
    'Q': [0, 1, 2**64 - 1, 2**33],
}
FLOATS = [0.0, -0.0, 1.0, -2.5, 0.1, 3.4e38, 1e-30, 65504.0, 2.0 ** -24, float('inf'), float('-inf')]


def single(v):
    """The value as a float object holds it: narrowed to single precision, then boxed, which
    keeps 30 bits (the two lowest mantissa bits repeat bits 2 and 3)."""
    f = struct.unpack('<f', struct.pack('<f', v))[0]
    if f != f:
        return f
    b = struct.unpack('<I', struct.pack('<f', f))[0]
    b = (b & ~3) | ((b >> 2) & 3)
    return struct.unpack('<f', struct.pack('<I', b))[0]


def row(mode, tc, value):
    text = value.hex() if isinstance(value, float) else str(value)
    return [mode, tc, text, struct.pack(mode + tc, value)]


def main():
    rows = []
    for mode in '<>':
        for tc, values in INTS.items():
            for v in values:
                rows.append(row(mode, tc, v))
        for tc in 'fd':
            for v in FLOATS:
                rows.append(row(mode, tc, single(v)))
        for v in [1.0, -2.5, 65504.0, 2.0 ** -14, 2.0 ** -24, 0.333251953125, float('inf')]:
            rows.append(row(mode, 'e', single(v)))
    oracle_table.write(sys.argv[1], rows, 'tests/oracle/gen_struct_oracle.py')


if __name__ == '__main__':
    main()
