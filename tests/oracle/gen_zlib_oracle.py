#!/usr/bin/env python3
"""Python's zlib as the oracle of zlib.decompress: streams it writes and what it makes of them.

Usage: gen_zlib_oracle.py TABLE   (writes the oracle table TABLE, oracle_table.py, and beside it
                                   the blob of streams and data, TABLE with the suffix .bin)

The blob holds every stream and data set; each row of the table names slices of it (offset, length):
  data NAME OFF LEN                       a data set
  case OFF LEN WBITS NAME                 the stream must decode to data set NAME exactly
  cut OFF LEN WBITS K STATUS              the stream cut to its first K bytes gives STATUS
  flip OFF LEN WBITS BYTE BIT RESULT      the stream with one bit flipped: RESULT is "bad" where
                                          Python's zlib refuses it (-3 or -4 here), else "=" and
                                          what Python's zlib decodes
Data: text, random and zero bytes of 0, 1, 255-257 bytes, 64 KiB and 1 MiB; streams: levels 0-9
and every strategy, as zlib (read with wbits 0 and 15), gzip (31, plain and with FNAME, FCOMMENT,
FEXTRA and FHCRC) and bare DEFLATE (-15), some with trailing bytes. Cuts give -3 in the header and
the data, -4 in the trailer (raw: -3 everywhere); flips of the gzip size field and of what the
header CRC covers are left out, since neither is verified.
"""
import os
import random
import sys
import zlib

import oracle_table

SEED = 0x21b
WORDS = ('the board runs python on small devices with flash drive and console supervisor heap stack '
         'timer pin bus display a of to in is it').split()
STRATEGIES = (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED)


class Blob:
    def __init__(self):
        self.parts, self.size = [], 0

    def add(self, b):
        off = self.size
        self.parts.append(b)
        self.size += len(b)
        return off, len(b)


def text(rng, n):
    out = bytearray()
    while len(out) < n:
        out += rng.choice(WORDS).encode() + rng.choice((b' ', b' ', b', ', b'.\n'))
    return bytes(out[:n])


def compress(data, level, strategy, wbits):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    return c.compress(data) + c.flush()


# A gzip header with FTEXT, FHCRC, FEXTRA, FNAME and FCOMMENT set, up to its header CRC.
GZIP_FIELDS_HEAD = (b'\x1f\x8b\x08\x1f' + bytes(4) + b'\x00\x03' + b'\x05\x00ab\x00cd' + b'data.txt\x00' +
                    b'made by the oracle\x00')


def gzip_with_fields(data, level):
    head = GZIP_FIELDS_HEAD + (zlib.crc32(GZIP_FIELDS_HEAD) & 0xffff).to_bytes(2, 'little')
    return (head + compress(data, level, zlib.Z_DEFAULT_STRATEGY, -15) +
            zlib.crc32(data).to_bytes(4, 'little') + (len(data) & 0xffffffff).to_bytes(4, 'little'))


def python_decodes(stream, wbits):
    try:
        return zlib.decompress(stream, wbits)
    except zlib.error:
        return None


def main():
    rng = random.Random(SEED)
    table = sys.argv[1]
    blob, lines = Blob(), []
    datasets = {}
    for kind in ('text', 'random', 'zero'):
        for n in (0, 1, 255, 256, 257, 65536, 1 << 20):
            d = text(rng, n) if kind == 'text' else bytes(n) if kind == 'zero' else rng.randbytes(n)
            name = '%s%d' % (kind, n)
            datasets[name] = d
            lines.append(('data', name) + blob.add(d))

    def case(stream, wbits, name):
        if rng.randrange(5) == 0:
            stream += b'trailing bytes'
        assert python_decodes(stream, wbits) == datasets[name]
        lines.append(('case',) + blob.add(stream) + (wbits, name))

    for name, d in datasets.items():
        big = len(d) == 1 << 20
        settings = [(level, zlib.Z_DEFAULT_STRATEGY) for level in ((1, 6, 9) if big else range(10))]
        settings += [] if big else [(6, s) for s in STRATEGIES[1:]]
        for level, strategy in settings:
            z = compress(d, level, strategy, 15)
            case(z, 0, name)
            if not big:
                case(z, 15, name)
                case(compress(d, level, strategy, 31), 31, name)
                case(compress(d, level, strategy, -15), -15, name)
        if not big:
            case(gzip_with_fields(d, 6), 31, name)

    small = text(rng, 300)
    # (stream, wbits, trailer length, offset of the gzip header CRC or None)
    damaged = [(compress(small, 6, zlib.Z_DEFAULT_STRATEGY, -15), -15, 0, None),
               (compress(small, 6, zlib.Z_DEFAULT_STRATEGY, 15), 0, 4, None),
               (compress(rng.randbytes(100), 9, zlib.Z_DEFAULT_STRATEGY, 15), 15, 4, None),
               (compress(small[:120], 0, zlib.Z_DEFAULT_STRATEGY, 15), 0, 4, None),
               (compress(small[:200], 6, zlib.Z_FIXED, 31), 31, 8, None),
               (gzip_with_fields(small[:150], 6), 31, 8, len(GZIP_FIELDS_HEAD))]
    for stream, wbits, tail, hcrc in damaged:
        off, n = blob.add(stream)
        trailer = n - tail
        for k in range(n):
            assert python_decodes(stream[:k], wbits) is None
            lines.append(('cut', off, n, wbits, k, -4 if tail and k >= trailer else -3))
        for i in range(n):
            # Python's zlib refuses every flip that the header CRC covers.
            if wbits == 31 and (i >= n - 4 or (hcrc is not None and i < hcrc + 2)):
                continue
            for bit in range(8):
                # The header CRC flag itself: zlib checks the CRC that setting it brings in.
                if wbits == 31 and i == 3 and bit == 1:
                    continue
                flipped = bytearray(stream)
                flipped[i] ^= 1 << bit
                got = python_decodes(bytes(flipped), wbits)
                lines.append(('flip', off, n, wbits, i, bit, 'bad' if got is None else b'=' + got))
    with open(os.path.splitext(table)[0] + '.bin', 'wb') as f:
        f.write(b''.join(blob.parts))
    oracle_table.write(table, lines, 'tests/oracle/gen_zlib_oracle.py')


if __name__ == '__main__':
    main()
