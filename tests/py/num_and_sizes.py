# & of big ints whose result is far shorter than the operands (masks), or as long as them (two
# negative values), on both sides of 8 and 256 digits, mixed signs; results kept across a
# collection and used again.
import gc


def value(bits):
    # bits + 1 bits, mixed digits throughout
    return (7 ** (bits * 35 // 100)) | (1 << bits)


kept = []
for abits in (40, 127, 129, 4000, 4095, 4097, 5000):
    a = value(abits)
    for mask in (0xff, 0xffffffff, (1 << 64) - 1, (1 << 130) - 1, (1 << 4090) - 1, value(4200)):
        for p, q in ((a, mask), (-a, mask), (a, -mask), (-a, -mask)):
            kept.append(p & q)
gc.collect()
print(len(kept), sum(kept) % 1000000007, [k % 65521 for k in kept[:12]])
print(sum(k & 0xffff for k in kept), sum(1 for k in kept if k < 0), kept[-1] >> 4000)
