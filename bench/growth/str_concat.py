# s += x in a loop inside a function.
N = 10000
def build(n):
    s = ''
    for i in range(n):
        s += 'ab'
    return s
s = build(N)
print(len(s), s[-3:], hash(s) == hash('ab' * N))
