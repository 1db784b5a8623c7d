# Rounding where the power of ten leaves the float's range, and complex numbers with a negative
# zero part.
inf = float('inf')
nan = float('nan')
for x, n in [(5.0, 38), (1.5, 39), (123.456, -50), (1e-30, 45), (-123.456, -50), (-5.0, 38),
             (1e38, -40), (1.5, 2**31 - 1), (1.5, -2**31 + 1), (inf, 2), (-inf, -50), (nan, 3),
             (2.5, 0), (0.0, 50), (-0.0, -50), (3.75, 1)]:
    print(x, n, round(x, n))

for re, im in [(1, -0.0), (0.0, -0.0), (-1.5, -0.0), (1, 0.0), (2, -3), (1 + 0j, -0.0), (1, 2j),
               (1j, 1j)]:
    c = complex(re, im)
    print(repr(c), c.imag)
print(repr(1 - 0j), repr(complex(0, -0.0)))
