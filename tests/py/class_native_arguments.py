# Instances of classes derived from str, bytes, int, float, tuple and dict are taken as arguments
# wherever the native type is: methods, built-ins, constructors, formatting, JSON and keys.
import array
import json
import struct


class D(dict):
    pass


class S(str):
    pass


class B(bytes):
    pass


class I(int):
    pass


class F(float):
    pass


class T(tuple):
    pass


class L(list):
    def __len__(self):
        return 0


def t(name, f):
    try:
        print(name, repr(f()))
    except Exception as e:
        print(name, type(e).__name__)


cases = [
    # dicts
    ('dict(D)', lambda: dict(D(a=1))),
    ('update(D)', lambda: [d := {}, d.update(D(b=2)), d][2]),
    ('update(D) of keys of two', lambda: [d := {}, d.update(D(ab=2)), d][2]),
    ('dict | D', lambda: sorted(({'x': 1} | D(y=2)).items())),
    ('dict(**D)', lambda: dict(**D(a=1))),
    ('type(name, bases, D)', lambda: type('Name', (), D(x=1)).x),
    ('%(k)s % D', lambda: '%(k)s' % D(k=7)),
    ('% T', lambda: '%s-%s' % T((1, 2))),
    ('json D', lambda: json.dumps(D(a=[I(1), F(1.5)]))),
    # str methods
    ('startswith', lambda: 'abc'.startswith(S('a'))),
    ('endswith tuple', lambda: 'abc'.endswith((S('c'),))),
    ('split', lambda: 'a,b'.split(S(','))),
    ('rsplit', lambda: 'a,b,c'.rsplit(S(','), 1)),
    ('replace', lambda: 'abc'.replace(S('b'), S('x'))),
    ('join items', lambda: '-'.join([S('a'), S('b')])),
    ('join on S', lambda: S('-').join(['a', 'b'])),
    ('in', lambda: S('b') in 'abc'),
    ('S in S', lambda: S('b') in S('abc')),
    ('find', lambda: 'abc'.find(S('c'))),
    ('count', lambda: 'abc'.count(S('c'))),
    ('index', lambda: 'abc'.index(S('c'))),
    ('strip', lambda: 'xax'.strip(S('x'))),
    ('partition', lambda: 'a=b'.partition(S('='))),
    ('encode', lambda: 'abc'.encode(S('utf-8'))),
    ('+', lambda: 'a' + S('b')),
    ('str key', lambda: {'a': 1}[S('a')]),
    ('str key among others', lambda: {1: 2, 'zz': 3}.get(S('zz'))),
    ('json str', lambda: json.dumps(S('a'))),
    ('json key', lambda: json.dumps({S('k'): S('v')})),
    ('json loads', lambda: json.loads(S('[1]'))),
    # bytes methods
    ('b startswith', lambda: b'abc'.startswith(B(b'a'))),
    ('b split', lambda: b'a,b'.split(B(b','))),
    ('b replace', lambda: b'abc'.replace(B(b'b'), B(b'x'))),
    ('b join', lambda: b'-'.join([B(b'a'), B(b'b')])),
    ('b in', lambda: B(b'b') in b'abc'),
    ('b find', lambda: b'abc'.find(B(b'c'))),
    ('decode', lambda: b'abc'.decode(S('utf-8'))),
    ('str(B, S)', lambda: str(B(b'ab'), S('utf-8'))),
    ('fromhex', lambda: bytes.fromhex(S('ab'))),
    ('struct unpack', lambda: struct.unpack('<h', B(b'\x01\x00'))),
    # built-ins
    ('ord', lambda: ord(S('a'))),
    ('ord B', lambda: ord(B(b'a'))),
    ('int(S, 16)', lambda: int(S('ff'), 16)),
    ('int(B, 2)', lambda: int(B(b'101'), 2)),
    ('getattr', lambda: getattr(t, S('__name__'))),
    ('hasattr', lambda: hasattr(t, S('__name__'))),
    ('setattr', lambda: [setattr(D, S('zz'), 1), D.zz][1]),
    ('kwargs', lambda: (lambda a: a)(**{S('a'): 1})),
    ('import', lambda: __import__(S('json')).__name__),
    ('eval', lambda: eval(S('1 + 1'))),
    ('bytes(I)', lambda: bytes(I(3))),
    ('bytearray(I)', lambda: bytearray(I(3))),
    ('bytes(S, encoding)', lambda: bytes(S('ab'), 'utf-8')),
    ('from_bytes', lambda: int.from_bytes(b'\x01\x02', S('little'))),
    ('to_bytes', lambda: (258).to_bytes(2, S('little'))),
    ('array typecode', lambda: array.array(S('b'), [1])),
    ('struct format', lambda: struct.pack(S('<h'), I(1))),
    # truth and length
    ('bool of L', lambda: bool(L([1]))),
    ('len of L', lambda: len(L([1]))),
    ('not L', lambda: not L([1])),
]
for name, f in cases:
    t(name, f)


# A length that says more than the iteration gives sizes the storage only.
class Short:
    def __len__(self):
        return 10

    def __iter__(self):
        return iter([1, 2, 3])


print(list(array.array('b', Short())), list(array.array('h', Short())), bytearray(Short()), bytes(Short()))
a = array.array('h', Short())
a.append(4)
b = bytearray(Short())
b.extend(b'xy')
print(list(a), b, len(a), len(b))
