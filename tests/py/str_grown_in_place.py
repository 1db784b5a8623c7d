# s += x in a function grows the str where it is only while nothing else can see it: every other
# reference keeps the text it had, and the grown str hashes, compares and interns as a new one would.
import gc


def aliases(n):
    s = 'x'
    kept = []
    for i in range(n):
        s += str(i)
        kept.append(s)
        if i == 3:
            t = s
        s += '-'
    return kept, t, s


kept, t, s = aliases(8)
print(kept)
print(t, s)


def grown(n, collect_at):
    s = ''
    for i in range(n):
        s += 'ab'
        if i == collect_at:
            gc.collect()
    return s


for n, at in ((1, -1), (50, 10), (1000, 999), (3000, 1500)):
    g = grown(n, at)
    fresh = 'ab' * n
    print(n, len(g), g == fresh, hash(g) == hash(fresh), {fresh: 1}.get(g), g.find('\0'),
          len(g.encode()), g[-3:])


def interned():
    s = 'le'
    s += 'n'
    u = 'lenx'[:2]
    u += 'n'
    return s is 'len', u is 'len', s


print(interned())


def fails_midway():
    s = 'base'
    s += '1'
    try:
        s += 2
    except TypeError:
        pass
    s += '3'
    return s


print(fails_midway())


def nested(depth):
    s = 'n'
    for i in range(3):
        s += str(depth)
        if depth:
            s += nested(depth - 1)
    return s


print(nested(2) == 'n' + ('2' + 'n' + ('1' + 'n000') * 3) * 3)


def generator():
    s = ''
    for c in 'abc':
        s += c
        yield s
        s += '.'


print(list(generator()))


def closure():
    s = 'c'
    def peek():
        return s
    for i in range(3):
        s += '!'
    return s, peek()


print(closure())


def self_add():
    s = 'ab'
    s += 'c'
    s += s
    s += 'd'
    return s


print(self_add())


def walrus():
    s = 'w'
    s += 'x'
    s += (s := 'y')
    return s


print(walrus())


class Text(str):
    def __radd__(self, other):
        return 'radd'


def subclass_rhs():
    s = 'q'
    s += 'r'
    s += Text('z')
    return s


print(subclass_rhs())


# A str handed to user code by any other operator, or by an add whose right operand is not a
# plain str, may be kept there: the next s += x makes a new str and the kept one stays as it was.
kept = []
table = {}


class Keeper:
    def __radd__(self, other):
        kept.append(other)
        table[other] = 'radd'
        return other

    def __rmul__(self, other):
        kept.append(other)
        return other


class KeepingText(str):
    def __radd__(self, other):
        kept.append(other)
        return other


def handed_over(how):
    s = 'qkj'
    s += 'w'
    s += 'v'
    if how == 'radd':
        s += Keeper()
    elif how == 'rmul':
        s *= Keeper()
    elif how == 'subclass':
        s += KeepingText('z')
    elif how == 'walrus':
        s += (s := Keeper())
    s += 'h'
    s += 'y' * 40
    return s


# (The text is built at run time: a literal of it would make it a name, which is never grown.)
before = ''.join(['qkj', 'wv'])
for how in ('radd', 'rmul', 'subclass', 'walrus'):
    kept.clear()
    table.clear()
    result = handed_over(how)
    key = kept[0]
    table.setdefault(key, how)
    print(how, key, len(result), table.get(before), key == before, hash(key) == hash(before))


# A held str that a collection swept, its block taken by a new str: another function's s += x on
# that new str must leave the caller's reference as it was.
def make_held(probe):
    s = 'sw'
    s += 'e'
    s += 'pt'
    if probe is not None:
        probe.append(id(s))


def grow(x):
    u = x
    u += '!'
    return u


gc.disable()
a, b = 'sw', 'ept'
probe = []
found = None
for shift in range(16):
    gc.collect()
    make_held(probe)
    gc.collect()
    make_held(None)
    gc.collect()
    pad = bytes(shift)
    c1 = a + b
    c2 = a + b
    c3 = a + b
    for c in (c1, c2, c3):
        if id(c) == probe[-1]:
            found = c
    if found is not None:
        break
gc.enable()
print(found is not None, grow(found), found)
