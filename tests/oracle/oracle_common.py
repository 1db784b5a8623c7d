"""Shared pieces of the oracle generators: float literals that no decimal parsing stands between,
and the two files each generator writes."""
import math


def float_literal(v):
    """v as source text that rebuilds it exactly in the float word: an integer times powers of two.
    NaN and the infinities are the names NAN and INF, which the program defines."""
    if math.isnan(v):
        return 'NAN'
    if math.isinf(v):
        return '-INF' if v < 0 else 'INF'
    if v == 0:
        return '-0.0' if math.copysign(1, v) < 0 else '0.0'
    m, e = math.frexp(v)
    m, e = int(m * 2**24), e - 24
    while m % 2 == 0:
        m, e = m // 2, e + 1
    if e < -126:  # powers of two below the normal range are subnormals the float word alters
        return '(%d * 2.0 ** %d * 2.0 ** -64)' % (m, e + 64)
    return '(%d * 2.0 ** %d)' % (m, e)


def write_test(base, program, expected):
    """Writes base.py and base.exp, one list item a line."""
    with open(base + '.py', 'w') as f:
        f.write('\n'.join(program) + '\n')
    with open(base + '.exp', 'w') as f:
        f.write('\n'.join(expected) + '\n')
