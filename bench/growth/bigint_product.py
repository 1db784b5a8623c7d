# A big-int product: 3**N * 7**N, and its low digits.
N = 2000
p = 3 ** N * 7 ** N
print(p % 1000000007, p.bit_length())
