# list.sort() gives the same list, object for object, whatever way it takes: the plain sort against
# the same sort with an identity key, which compares the same items the same way. Sorted, reversed,
# shuffled and repeated items; ints, floats with both zeros or NaN, strs equal but distinct, mixed
# numbers; short lists; reverse=True.
def same(items, reverse=False):
    a = list(items)
    a.sort(reverse=reverse)
    b = list(items)
    b.sort(key=lambda x: x, reverse=reverse)
    return len(a) == len(b) and all(x is y for x, y in zip(a, b))


def shuffled(items, step=7919):
    n = len(items)
    return [items[(i * step) % n] for i in range(n)]


def distinct_str(i):
    # Built at run time, so equal ones are different objects.
    return ''.join(['word', str(i % 50), '-x' * 3])


cases = [
    ('ints sorted', list(range(200))),
    ('ints reversed', list(range(200, 0, -1))),
    ('ints shuffled, repeated', shuffled([i % 37 for i in range(1000)])),
    ('big and small ints', shuffled([i * (1 << 40) if i % 3 else i for i in range(300)])),
    ('floats', shuffled([i * 0.25 for i in range(500)])),
    ('floats with both zeros', shuffled([0.0, -0.0] * 20 + [1.5, -2.5] * 10)),
    ('floats with nan', shuffled([float('nan'), 1.0, 2.0, 0.5] * 10)),
    ('ints and floats', shuffled([1, 1.0, 2, 2.0, 3.5] * 20)),
    ('strs distinct', shuffled(['s%04d' % i for i in range(300)])),
    ('strs equal but distinct', shuffled([distinct_str(i) for i in range(300)])),
    ('short', [3, 1, 2]),
    ('bools and ints', shuffled([True, 1, False, 0] * 10)),
    # The one item that rules out the shortcut stands first or second.
    ('only nan first', [float('nan')] + [float(i % 7) for i in range(40)]),
    ('only -0.0 first among 0.0', [-0.0] + [0.0, 1.0, -1.0] * 10),
    ('only nan second', [1.0, float('nan')] + [float(i % 7) for i in range(40)]),
    ('big int second', [5, -(1 << 40)] + list(range(40, 0, -1))),
    ('float second', [5, 2.5] + list(range(40, 0, -1))),
    ('small int second among floats', [5.5, 2] + [i * 0.5 for i in range(40, 0, -1)]),
]
for name, items in cases:
    print(name, same(items), same(items, reverse=True))
print(sorted(shuffled(list(range(100))))[:5], sorted(['b', 'a', 'c'] * 10)[9:12])
l = list(range(4000))
l.sort()
r = list(range(4000, 0, -1))
r.sort(reverse=True)
print(l[:3], l[-1], r[:3])
