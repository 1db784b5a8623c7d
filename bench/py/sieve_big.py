# The primes sieve over a list of five million flags (20 MB on the board's word size), then the
# primes spread over thousands of lists that grow an item at a time while the flags stay alive:
# each list that moves frees its old chunk, below the flags when the list was made before them.
def sieve(n):
    flags = [True] * n
    flags[0] = flags[1] = False
    for i in range(2, int(n ** 0.5) + 1):
        if flags[i]:
            for j in range(i * i, n, i):
                flags[j] = False
    return flags


def main():
    n = 5000000
    width = 5000
    buckets = [[] for _ in range(width)]
    flags = sieve(n)
    for i in range(n):
        if flags[i]:
            buckets[i % width].append(i)
    acc = 0
    for b in buckets:
        if b:
            acc = (acc * 31 + len(b) * 7 + b[-1]) % 1000000007
    print(sum(len(b) for b in buckets), max(len(b) for b in buckets), acc)


main()
