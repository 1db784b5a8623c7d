# Random calls of the core's built-in callables with hostile arguments; runs inside pyrun.
# Every call is one line of Python, printed before it runs, so the last line of the log is a
# stand-alone repro of a crash once the helper block below is put in front of it.
# run.py replaces SEED and NCALLS for each run.
SEED = 1
NCALLS = 3000
# Percentage of calls with an argument of the buffer kind (run.py --buffer-pct).
BUFFER_PCT = 20
# A template number: run.py --sweep runs every mode and slot of the buffer kind over each template.
SWEEP = -1
# "type.method" targets left out (faults already reported; "type.*" leaves out the type's methods
# called unbound only), and value expressions left out.
AVOID = []
AVOID_VALS = []

# ---- helpers (copied into repro programs) ----
import sys, gc, errno, io, json, array, collections, korin
import time, struct, msgpack, math, random, rainbowio, aesio, hashlib, zlib, traceback, warnings, getpass
import displayio, bitmaptools, bitmapfilter, jpegio, vectorio, fontio, terminalio, tilepalettemapper


class Raise:
    pass


def _act(v):
    if v is Raise:
        raise ValueError('lie')
    return v


class Idx:
    def __init__(s, v):
        s.v = v

    def __index__(s):
        return _act(s.v)

    def __int__(s):
        return _act(s.v)

    def __float__(s):
        return _act(s.v)


class Len:
    def __init__(s, v):
        s.v = v

    def __len__(s):
        return _act(s.v)

    def __iter__(s):
        return iter([1, 2, 3])

    def __getitem__(s, i):
        if i < 3:
            return i
        raise IndexError


class Hsh:
    def __init__(s, v):
        s.v = v

    def __hash__(s):
        return _act(s.v)

    def __eq__(s, o):
        return True


class Eq:
    def __init__(s, v):
        s.v = v

    def __eq__(s, o):
        return _act(s.v)

    def __lt__(s, o):
        return _act(s.v)

    def __hash__(s):
        return 0


class Clr:
    # Empties the container it was given whenever anything is asked of it.
    def __init__(s, c=None):
        s.c = c

    def _z(s):
        c = s.c
        try:
            c.clear()
        except BaseException:
            try:
                del c[:]
            except BaseException:
                pass

    def __eq__(s, o):
        s._z()
        return False

    def __lt__(s, o):
        s._z()
        return True

    def __gt__(s, o):
        s._z()
        return False

    def __hash__(s):
        s._z()
        return 7

    def __index__(s):
        s._z()
        return 1

    def __int__(s):
        s._z()
        return 1

    def __len__(s):
        s._z()
        return 1

    def __iter__(s):
        s._z()
        return iter([1])

    def __call__(s, *a, **k):
        s._z()
        return 0

    def __repr__(s):
        s._z()
        return 'c'

    def __getitem__(s, i):
        s._z()
        raise IndexError

    def __bool__(s):
        s._z()
        return True


class Grow(Clr):
    # Makes the container it was given much bigger whenever anything is asked of it. Not again
    # while it is at it: the container compares its keys with this object, and a nested growth
    # that swallows the recursion error would retry without end.
    def _z(s):
        if getattr(s, 'busy', False):
            return
        s.busy = True
        try:
            s._grow()
        finally:
            s.busy = False

    def _grow(s):
        c = s.c
        for m in ('extend', 'update'):
            try:
                getattr(c, m)(range(64) if m == 'extend' else {i: i for i in range(64)})
                return
            except BaseException:
                pass
        try:
            for i in range(64):
                c.add(i)
        except BaseException:
            pass


# The buffer kind: a value whose conversions (__index__, __int__, __float__, __len__, __iter__,
# __bool__, __getitem__, __call__) first resize ('g', 'G'), shrink ('s'), clear ('c') or release ('r':
# close, deinit) every buffer it was given (the call's other arguments and receiver), then answer v
# ('x' takes turns). A routine that took a buffer's address or length
# before converting this value then reads or writes a freed block: the canaries allocated into
# the freed room after each change catch a stale write (chk), the stress heap's poison a stale read
# that goes on to crash.
PAT = bytes((i * 7 + 3) & 255 for i in range(1100))
CAN = []
TGT = []
RES = []


def _canary():
    if len(CAN) < 96:
        for n in (5, 13, 30, 61, 125, 253, 509, 1021):
            CAN.append(PAT[:n])
        CAN.append(tuple(range(9)))
        CAN.append(tuple(range(40)))


def _run(d, n):
    # Whether d holds n bytes of the stress heap's poison (0xa4) or of a canary (steps of 7).
    if b'\xa4' * n in d:
        return True
    k = 0
    for i in range(1, len(d)):
        k = k + 1 if (d[i] - d[i - 1]) & 255 == 7 else 0
        if k >= n - 1:
            return True
    return False


def _poisoned(x, depth=0):
    # Freed bytes in a result: the template's data never hold such runs.
    try:
        if depth > 3:
            return False
        if type(x) is int:
            return x != 0 and -2**63 <= x < 2**64 and _run((x & 0xffffffff).to_bytes(4, 'little'), 4)
        if type(x) in (list, tuple):
            return any(_poisoned(y, depth + 1) for y in x[:300])
        if type(x) is dict:
            return any(_poisoned(y, depth + 1) for y in list(x.values())[:300])
        return _run(bytes(memoryview(x)), 5)
    except BaseException:
        return False


def chk():
    # A canary that changed was written through a stale address: end with status 3 (a finding);
    # a result or buffer that holds the stress heap's poison was read from a freed block: status 4.
    try:
        bad = [c for c in CAN if c != (PAT[:len(c)] if isinstance(c, bytes) else tuple(range(len(c))))]
        seen = [x for x in RES + TGT if _poisoned(x)]
        for t in TGT:
            quiet(bytes, t)
            quiet(len, t)
    except MemoryError:
        # A call that left the heap full leaves nothing to check.
        bad = seen = []
    CAN.clear()
    TGT.clear()
    RES.clear()
    if bad:
        print('# canary overwritten:', bad[0][:16])
        raise SystemExit(3)
    if seen:
        print('# freed bytes read:', repr(seen[0])[:80])
        raise SystemExit(4)


def _isbuf(x):
    return isinstance(x, (bytearray, array.array, list, dict, io.BytesIO)) or hasattr(x, 'deinit')


def _rsz(b, m):
    try:
        if m == 'g':
            if isinstance(b, io.BytesIO):
                b.seek(0, 2)
                b.write(bytes(509))
            elif isinstance(b, dict):
                b.update({i: i for i in range(40)})
            elif isinstance(b, list):
                b.extend(range(64))
            else:
                b.extend(bytes(509))
        elif isinstance(b, (list, dict)):
            if m == 's' and isinstance(b, list):
                del b[len(b) // 2:]
            else:
                b.clear()
        elif m == 's':
            b[len(b) // 2:] = b[0:0]
        elif m == 'r' and hasattr(b, 'close'):
            b.close()
        elif m == 'r' and hasattr(b, 'deinit'):
            b.deinit()
        elif not isinstance(b, io.BytesIO):
            b[:] = b[0:0]
    except BaseException:
        pass


class Rsz:
    def __init__(s, v, m, *bufs):
        s.v = v
        s.m = m
        s.b = [x for x in bufs if _isbuf(x)]
        s.n = 0
        TGT.extend(s.b)

    def _z(s):
        s.n += 1
        if s.n > 12:
            return
        m = 'gcsr'[s.n % 4] if s.m == 'x' else s.m
        for b in s.b:
            _rsz(b, m.lower())
        # After 'G' the stress heap's poison stays in the freed room, for a stale read to find.
        if m != 'G':
            _canary()

    def _num(s):
        v = s.v
        return v if isinstance(v, (int, float)) else len(v) if isinstance(v, (list, tuple)) else 1

    def __index__(s):
        s._z()
        return int(s._num())

    __int__ = __index__

    def __float__(s):
        s._z()
        return float(s._num())

    def __len__(s):
        s._z()
        n = s._num()
        return max(int(n), 0)

    def __iter__(s):
        s._z()
        v = s.v
        return iter(v if isinstance(v, (list, tuple)) else range(min(max(int(s._num()), 0), 64)))

    def __getitem__(s, i):
        s._z()
        v = s.v
        if isinstance(v, (list, tuple)):
            return v[i]
        raise IndexError

    def __bool__(s):
        s._z()
        return bool(s._num())

    def __call__(s, *a, **k):
        s._z()
        return a[0] if a else s._num()

    def __repr__(s):
        return 'Rsz(%r)' % (s.v,)


def wrap(A, j, m, *more):
    # Gives A[j] (or the next number or sequence of A, with any dict of keywords last) the buffer
    # kind, over every other buffer of A and more.
    kw = A[-1] if A and type(A[-1]) is dict else None
    slots = [(A, i) for i in range(len(A) - (kw is not None))] + [(kw, k) for k in (kw or {})]
    if not slots:
        return A
    bufs = [x for x in list(A) + list((kw or {}).values()) + list(more) if _isbuf(x)]
    for c, k in slots:
        if c[k] is CB:
            c[k] = Rsz(0, m, *bufs)
    for n in range(len(slots)):
        c, k = slots[(j + n) % len(slots)]
        v = c[k]
        if isinstance(v, (int, float, list, tuple)) or v is None:
            c[k] = Rsz(1 if v is None else v, m, *[x for x in bufs if x is not v])
            break
    return A


def call(f, A):
    if A and type(A[-1]) is dict:
        return f(*A[:-1], **A[-1])
    return f(*A)


def CB(*a):
    # A callback slot of a template; wrap gives every one the buffer kind.
    return a[0] if a else 0


def LR(*v):
    # A list whose first item is of the buffer kind over the list itself: a routine that converts
    # the items in place reads the list's storage after Python code changed it.
    lst = list(v)
    lst[0] = Rsz(lst[0], 'x', lst)
    return lst


def LP():
    # Polygon points whose first x is of the buffer kind over the list of points.
    pts = [(0, 0), (5, 0), (0, 5), (1, 1)]
    pts[0] = (Rsz(0, 'x', pts), 0)
    return pts


def tpm():
    m = tilepalettemapper.TilePaletteMapper(pal(4), 4)
    displayio.TileGrid(bm(), pixel_shader=m, width=2, height=2, tile_width=4, tile_height=4)
    return m


def setit(o, i, v):
    o[i] = v


def getit(o, i):
    return o[i]


def delit(o, i):
    del o[i]


def mod(a, b):
    return a % b


def has(o, x):
    return x in o


def getsl(o, a, b, c=None):
    return o[a:b:c]


def setsl(o, a, b, v):
    o[a:b] = v


def bm(w=8, h=8, n=256):
    b = displayio.Bitmap(w, h, n)
    for i in range(w * h):
        b[i] = i % n
    return b


def pal(n=4):
    p = displayio.Palette(n)
    for i in range(n):
        p[i] = (i * 0x10101) & 0xffffff
    return p


def dec(data):
    d = jpegio.JpegDecoder()
    d.open(data)
    return d


JPG = bytes.fromhex(
    'ffd8ffe000104a46494600010100000100010000ffdb004300140e0f120f0d14121012171514181e32211e1c1c1e3d2c'
    '2e243249404c4b47404645505a736250556d5645466488656d777b8182814e608d978c7d96737e817cffdb0043011517'
    '171e1a1e3b21213b7c5346537c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c'
    '7c7c7c7c7c7c7c7c7c7c7c7c7c7cffc00011080008001003012200021101031101ffc4001f0000010501010101010100'
    '000000000000000102030405060708090a0bffc400b5100002010303020403050504040000017d010203000411051221'
    '31410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a'
    '434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a9293949596979899'
    '9aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1'
    'f2f3f4f5f6f7f8f9faffc4001f0100030101010101010101010000000000000102030405060708090a0bffc400b51100'
    '020102040403040705040400010277000102031104052131061241510761711322328108144291a1b1c109233352f015'
    '6272d10a162434e125f11718191a262728292a35363738393a434445464748494a535455565758595a63646566676869'
    '6a737475767778797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4'
    'c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9faffda000c03010002110311003f00a1'
    '0e95fecd5f874aff00668a2b9ea569f733c1622a69a9ffd9')
ZDATA = b'x\x9cKLJN\x1c\x08\x04\x00\xdb\xf6-\xf1'
MPK = b'\x93\x01\xc4\x02ab\xd4\x05x'


class BadIter:
    def __init__(s, n=2):
        s.n = n

    def __iter__(s):
        return s

    def __next__(s):
        s.n -= 1
        if s.n < 0:
            raise ValueError('stop')
        return s.n


class NotIter:
    def __iter__(s):
        return 5


def SL():
    l = [1, 2]
    l.append(l)
    return l


def SD():
    d = {1: 2}
    d['s'] = d
    return d


def closed_sio():
    s = io.StringIO('abc')
    s.close()
    return s


def quiet(f, *a, **k):
    try:
        return f(*a, **k)
    except BaseException:
        pass


def drain(it):
    # Uses a view or iterator in every way it may support.
    quiet(list, it)
    quiet(bytes, it)
    quiet(lambda: it[0])
    quiet(lambda: it[-1])
    quiet(lambda: it[1:3])
    quiet(it.__setitem__, 0, 1)
    quiet(it.__setitem__, -1, 1)
    quiet(len, it)
    quiet(lambda: it.hex())
    quiet(lambda: it.tolist())
    quiet(repr, it)


NT = collections.namedtuple('NT', 'x y')


class LSub(list):
    pass


class TSub(tuple):
    pass


class DSub(dict):
    pass


class SSub(set):
    pass


class StrSub(str):
    pass


class BSub(bytes):
    pass


class BASub(bytearray):
    pass


class ISub(int):
    pass


class FSub(float):
    pass


class QSub(collections.deque):
    pass


class ESub(ValueError):
    pass


class ODSub(collections.OrderedDict):
    pass
# ---- end helpers ----

P = print

VALS = [
    '0', '-1', '1', '2', '7', '2**31', '-2**31', '2**31-1', '2**30', '-2**30-1', '2**32', '2**63',
    '-2**63', '2**64', '10**30', '-10**30',
    '0.0', '-0.0', "float('inf')", "float('-inf')", "float('nan')", '1e308', '-1e308', '5e-324', '2.5',
    '1j', "complex(float('inf'), float('nan'))",
    "''", "'a'", "'\\x00'", "'\u00e9\u20ac\U0001f600'", "'a'*1000", "'ab'*300", "'%s%d%*.*f'", "'{}{0}{:>99}'",
    "'{:>2147483647}'", "'{0[999999999999]}'", "'{'", "'}'", "'%'", "'%(a)s'", "'0x1f'", "'-12'",
    "' 1_0 '", "'1e500'", "'nan'", "'utf-8'", "'big'", "'little'", "'b'", "'d'", "'I'", "'<i'", "'>Q'",
    "'P'", "'O'", "'%c'", "'%.2147483647f'", "'{:.2147483647}'", "'{:,}'", "'{:_x}'", "'{!r:^30}'",
    "'{:e}'", "'%x'", "'%#o'", "'%*d'", "'{0:{1}}'", "'\\n\\r\\t '*5", "'\\xff\\u0100'",
    "b''", "b'\\xff'*7", "b'\\xff'*1000", "b'\\x00abc'", "bytes(300)", "b'%s%d'", "b'{}'", "b'fe ff'",
    "b'-1'", "b'\\x80\\xc3'",
    'bytearray()', "bytearray(b'abc')", 'bytearray(256)',
    "memoryview(b'abcdef')", "memoryview(bytearray(b'abcdef'))[1:4]", "memoryview(b'')",
    "memoryview(bytearray(16))[::2]", "memoryview(array.array('i', [1, -1, 2**31-1]))",
    "memoryview(bytearray(8)).cast('I')",
    '[]', '[1]*100', '[None]*3', 'list(range(50))', "['b', 'a', 1]", 'SL()', 'SD()', '[[]]*3', '[SL()]',
    "[(1, 2), ('a', 'b')]",
    '()', '(1,)', "(1, 'a', None)", 'tuple(range(20))', '(SL(),)', '(int,)', '(list, dict)', '(object,)',
    '{}', "{1: 2, 'a': []}", 'dict.fromkeys(range(30))', "{'__slots__': ()}",
    'set()', '{1, 2, 3}', "frozenset('abc')", 'frozenset()', '{Hsh(1), 2}',
    'None', 'True', 'False', 'Ellipsis', 'NotImplemented',
    'slice(None)', 'slice(None, None, -1)', 'slice(0, 0, 0)', 'slice(2**31, -2**31, 2**31)',
    'slice(10**30, -10**30, -10**30)', 'slice(-1, None, -2**31)', "slice('a', 'b', 'c')",
    'slice(1, 2**63, 3)', 'slice(Idx(-1), Idx(2**40), Idx(1))', 'slice(-2**31, 2**31-1, -1)',
    'range(0)', 'range(10)', 'range(-2**31, 2**31, 3)', 'range(10**30)', 'range(2**63, -2**63, -7)',
    'range(0, 10, -1)', 'range(1, 10**30, 10**29)', 'range(2**31-1, -2**31, -2**30)',
    'iter([1, 2, 3])', "enumerate('ab', 2**31-1)", 'zip([1], [2, 3])', "map(int, '123')",
    'filter(None, [0, 1])', 'reversed([1, 2])', 'reversed(range(10**30))', 'iter(range(2**31))',
    '(x for x in [1, 2])', 'BadIter()', 'NotIter()', "iter('xyz')", "iter({1: 2})",
    'Idx(-1)', 'Idx(2**31)', 'Idx(10**30)', 'Idx(-2**63)', "Idx('x')", 'Idx(Raise)', 'Idx(0)',
    'Len(-1)', 'Len(2**31)', 'Len(10**30)', "Len('x')", 'Len(Raise)', 'Len(0)',
    'Hsh(-1)', 'Hsh(2**63)', 'Hsh(Raise)', "Hsh('x')", 'Eq(True)', 'Eq(Raise)', 'Eq(None)',
    'Clr(r)', 'Grow(r)', 'Clr(r)', 'Grow(r)', 'r', 'r', 'f', 'f',
    'len', 'int', 'type', 'object', 'str', 'bytes', 'list', 'dict', 'tuple', 'Clr', 'Idx',
    'BaseException', 'StopIteration', 'ValueError(1)', 'SystemExit', 'memoryview', 'bytearray',
    'lambda *a, **k: None', 'lambda *a: 1/0', 'repr', 'id',
    "io.StringIO('abc\\ndef')", "io.BytesIO(b'abc')", 'closed_sio()', 'io.BytesIO()',
    "array.array('b', [1, -1])", "array.array('B')", "array.array('d', [1.5])",
    "array.array('I', [2**31])", "array.array('f')", "array.array('h', range(100))",
    "collections.deque()", "collections.deque([1, 2, 3], 2)", "collections.deque((), 0)",
    "collections.OrderedDict(a=1)", 'NT(1, 2)', 'NT', 'sys', 'gc', 'errno', 'json', 'sys.modules',
    'object()', "type('X', (), {})", "type('Y', (list,), {})()",
    'LSub([1, 2])', 'TSub((1,))', 'DSub(a=1)', 'SSub({1})', "StrSub('ab')", "BSub(b'ab')",
    "BASub(b'ab')", 'ISub(2**40)', 'FSub(1.5)', 'QSub([1])', 'ESub(1)', 'ODSub(a=1)',
    'object.__new__(LSub)', 'object.__new__(TSub)', 'object.__new__(DSub)', 'object.__new__(SSub)',
    'object.__new__(StrSub)', 'object.__new__(BSub)', 'object.__new__(BASub)', 'object.__new__(ISub)',
    'object.__new__(FSub)', 'object.__new__(QSub)', 'object.__new__(ESub)', 'object.__new__(ODSub)',
    'LSub', 'DSub', 'StrSub', 'ESub',
    "msgpack.ExtType(5, b'x')", "msgpack.ExtType(127, SL())", "aesio.AES(b'k' * 16)",
    "aesio.AES(b'k' * 32, 6, b'i' * 16)", "aesio.AES(b'k' * 24, 2)", "hashlib.new('sha256')",
    "time.localtime(10**9)", "time.struct_time(tuple(range(9)))", "time.struct_time([None] * 9)",
    "'<5sx2H'", "'@bqd'", "'1073741823s'", "'>1000000000x'", "'=4s'", "b'\\xdd\\xff\\xff\\xff\\xff'",
    "b'\\x91' * 50", "b'x\\x9c\\x03\\x00\\x00\\x00\\x00\\x01'", "b'\\x1f\\x8b\\x08\\x1e' + bytes(6)",
    'FutureWarning', 'Warning',
]

KWNAMES = ['key', 'reverse', 'sep', 'end', 'file', 'flush', 'start', 'default', 'encoding', 'errors',
           'base', 'byteorder', 'signed', 'length', 'x', 'self', '', '\x00', '\u00e9', 'a' * 300,
           '__class__', 'maxlen', 'count', 'step', 'mode', 'indent', 'separators', 'fromlist',
           'globals', 'level', 'name', 'ext_hook', 'use_list', 'IV', 'counter', 'chain', 'limit',
           'category', 'stream', 'offset', 'data', 'code', 'prompt', 'value', 'tb']

DUNDERS = ['__getitem__', '__setitem__', '__delitem__', '__init__', '__new__', '__reduce__',
           '__len__', '__iter__', '__next__', '__contains__', '__add__', '__mul__', '__eq__',
           '__lt__', '__hash__', '__repr__', '__str__', '__format__', '__enter__', '__exit__',
           '__call__', '__index__', '__int__', '__float__', '__bool__', '__sizeof__',
           '__getattr__', '__setattr__', '__delattr__', '__dir__', '__reversed__', '__iadd__',
           '__radd__', '__neg__', '__abs__', '__sub__', '__mod__', '__and__', '__or__', '__xor__']

# Calls that would end the log itself.
SKIP = ('sys.stdout.close', 'sys.stderr.close')

OPS = ['a + b', 'a - b', 'a * b', 'a / b', 'a // b', 'a % b', 'a << b', 'a >> b', 'a & b',
       'a | b', 'a ^ b', 'a == b', 'a < b', 'a >= b', 'a in b', 'a[b]', '-a', '~a', 'abs(a)',
       'not a', 'a[b] = c', 'del a[b]', 'a[b:c]', 'a[b:c] = d', 'a[b:c:d]', 'a += b', 'a *= b',
       'a -= b', 'a |= b', 'a &= b', 'a ** c', 'f"{a:{b}}"', "'%s %r' % (a, b)", 'a % (b, c)',
       'hash(a)', 'a[b] += c', 'a @ b', 'a.__class__ = b', 'a.x = b', 'del a.x', 'a(b, c)',
       'divmod(a, b)', 'round(a, b)', 'a[::b]', 'a[b:] = a', 'for _ in a: pass', 'str(a)', 'repr(a)']
# views and iterators over the receiver, used again after the receiver changed
VIEWS = ['iter(r)', 'reversed(r)', 'enumerate(r)', 'memoryview(r)', 'memoryview(r)[1:]',
         'memoryview(r)[::2]', 'zip(r, r)', 'r.keys()', 'r.values()', 'r.items()', 'map(Idx, r)',
         'filter(None, r)', 'memoryview(r).cast(\'B\')']
# exponents kept small: raising to 10**30 is plain long work
SMALL = ['0', '1', '2', '-1', '3', '0.5', '-0.0', "float('nan')", '31', '64', 'Idx(2)']

# Calls that take a buffer and convert other arguments or call back, with arguments that get
# past their checks: (receiver, callable, arguments). The buffer kind replaces one number,
# sequence or None among the arguments (and every CB), its targets the call's buffers.
BA = "bytearray(b'ab cab ab\\x00c ' * 9)"
# Buffers for the random calls of the buffer kind, large enough that a resize moves them.
BUFVALS = [BA, "bytearray(300)", "array.array('I', range(40))", "array.array('d', range(20))",
           "io.BytesIO(b'xyz' * 50)", 'bm()', "memoryview(bytearray(200))", "[1, 2, 3] * 20"]
TPL = [
    (BA, 'r.find', "b'ab', 1, 60"), (BA, 'r.rfind', "b'c', 2, 70"), (BA, 'r.index', "b'ab', 0, 90"),
    (BA, 'r.rindex', "b'a', 1, 99"), (BA, 'r.count', "b'ab', 1, 80"), (BA, 'r.count', "b'', 3, 50"),
    (BA, 'r.startswith', "b'ab', 0, 40"), (BA, 'r.endswith', "(b' ', b'c'), 2, 60"),
    (BA, 'r.split', "b' ', 4"), (BA, 'r.split', 'None, 3'), (BA, 'r.rsplit', "b' ', 3"),
    (BA, 'r.replace', "b'ab', b'xyz', 5"), (BA, 'r.center', '300'), (BA, 'r.join', "[b'1', b'22', b'333']"),
    (BA, 'r.join', "(x for x in [b'1', b'22'])"), (BA, 'r.partition', "b'c'"), (BA, 'r.strip', "b'ab'"),
    (BA, 'r.decode', "'utf-8'"), (BA, 'r.hex', "':'"), ("bytearray(b'{} {:>30} {!r}')", 'r.format', '1, 22, 3.5'),
    ("bytearray(b'{0} {1}')", 'r.format', "CB, b'x'"),
    (BA, 'r.extend', '[1, 2, 3, 4]'), (BA, 'r.extend', 'map(CB, range(40))'), (BA, 'r.append', '7'),
    (BA, 'setit', 'r, 3, 120'), (BA, 'setit', 'r, -2, 5'), (BA, 'getit', 'r, 7'),     (BA, 'getsl', 'r, 2, 80, 1'), (BA, 'getsl', 'r, 1, 70'), (BA, 'setsl', "r, 2, 60, b'xyz'"),
    (BA, 'has', "r, b'ab'"),
    ("array.array('I', range(40))", 'setit', 'r, 5, 77'), ("array.array('d', range(40))", 'setit', 'r, 5, 1.5'),
    ("array.array('h', range(40))", 'getsl', 'r, 1, 30, None'), ("array.array('f', range(40))", 'r.extend', '[1, 2.5, 3]'),
    ("array.array('q', range(40))", 'setit', 'r, -3, 2**40'), ("array.array('b', range(40))", 'r.append', '9'),
    ("array.array('B', range(40))", 'setsl', "r, 1, 30, array.array('B', [1, 2])"),
    (BA, 'setit', 'memoryview(r), 2, 65'), (BA, 'getit', 'memoryview(r), 20'),
    (BA, 'setit', "memoryview(r).cast('I'), 2, 65"), (BA, 'getsl', 'memoryview(r), 2, 50'),
    (BA, 'bytes', 'r'), (BA, 'bytearray', 'r'), (BA, 'array.array', "'b', r"), (BA, 'bytearray', '[1, 2, 3]'),
    (BA, 'bytes', 'map(CB, r)'), (BA, 'array.array', "'i', map(CB, r)"), (BA, 'list', 'map(CB, r)'),
    (BA, 'sorted', 'r, key=CB'), (BA, 'max', 'r, key=CB'), (BA, 'min', 'r, key=CB'), (BA, 'sum', 'r, 3'),
    (BA, 'b"abcab".find', 'r, 1, 4'), (BA, 'b"ab cab".count', 'r, 1, 6'),
    (BA, 'b"ab".join', '[r, r, b"x"]'), (BA, 'b"abcabc".replace', 'r, b"z", 3'), (BA, 'mod', "b'%s %d', (r, 5)"),
    (BA, 'int.from_bytes', "r, 'little'"), (BA, 'str', "r, 'utf-8'"), (BA, 'memoryview', 'r'),
    (BA, 'eval', "bytearray(b'1 + 2')"), (BA, 'exec', "bytearray(b'x = 1')"), 
    (BA, 'print', "r, 1, sep=b'', file=io.StringIO()"),
    ("io.BytesIO(b'abcdefgh' * 20)", 'r.read', '5'), ("io.BytesIO(b'abcdefgh' * 20)", 'r.readinto', 'bytearray(40)'),
    ("io.BytesIO(b'abcdefgh' * 20)", 'r.readinto', 'bytearray(40), 30'),
    ("io.BytesIO(b'abcdefgh' * 20)", 'r.write', "bytearray(b'xyz' * 20), 30"),
    ("io.BytesIO(b'abcdefgh' * 20)", 'r.write', "bytearray(b'xyz' * 20), 5, 30"),
    ("io.BytesIO(b'abcdefgh' * 20)", 'r.readline', '9'), ("io.BytesIO(b'abcdefgh' * 20)", 'r.seek', '3, 0'),
    ("io.BytesIO()", 'r.write', 'bytearray(300)'), (BA, 'io.BytesIO', 'r'),
    (BA, 'json.loads', "bytearray(b'[1, 2, {\"a\": [3, 4.5]}]')"), (BA, 'json.load', "io.BytesIO(b'[1, 2]')"),
    (BA, 'json.dumps', '[1, [2, 3], {"a": 1}]'), (BA, 'json.dump', '[1, [2, 3]], io.StringIO()'),
    (BA, 'struct.pack', "'<4I', 1, 2, 3, 4"), (BA, 'struct.pack', "'<4s2I', r, 1, 2"),
    (BA, 'struct.pack_into', "'<16I', bytearray(64), 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15"),
    (BA, 'struct.pack_into', "'<4I', r, 3, 1, 2, 3, 4"), (BA, 'struct.pack_into', "'<2s2I4d', r, 2, r, 1, 2, 1, 2, 3, 4.5"),
    (BA, 'struct.pack_into', "'@bhiqfe', r, -30, 1, 2, 3, 4, 1.5, 2.5"),
    (BA, 'struct.unpack', "'<4I', bytearray(16)"), (BA, 'struct.unpack_from', "'<4I', r, 4"),
    (BA, 'struct.unpack_from', "'<2s2H', r, -20"),
    (BA, 'aesio.AES', "bytearray(b'k' * 16), 2, bytearray(b'i' * 16), segment_size=8"),
    (BA, 'aesio.AES', "bytearray(b'k' * 32), 6, bytearray(16), 5"),
    ("aesio.AES(b'k' * 16, 2, b'i' * 16)", 'r.encrypt_into', 'bytearray(32), bytearray(32)'),
    ("aesio.AES(b'k' * 16)", 'r.decrypt_into', 'bytearray(16), bytearray(16)'),
    ("aesio.AES(b'k' * 16, 6, b'i' * 16)", 'r.rekey', 'bytearray(16), bytearray(16)'),
    ("aesio.AES(b'k' * 16, 6, b'i' * 16)", 'setattr', "r, 'mode', 2"),
    (BA, 'hashlib.new', "'sha256', r"), ("hashlib.new('sha1')", 'r.update', 'bytearray(300)'),
    (BA, 'zlib.decompress', 'bytearray(ZDATA), 15'), (BA, 'zlib.decompress', 'bytearray(ZDATA), 0, 8'),
    (BA, 'msgpack.pack', "[r, 1, (2, 3), {'a': r}, msgpack.ExtType(5, r), 1.5], io.BytesIO(), default=CB"),
    (BA, 'msgpack.pack', "[r, object()], io.BytesIO(), default=CB"),
    (BA, 'msgpack.unpack', 'io.BytesIO(MPK), ext_hook=CB, use_list=True'), (BA, 'msgpack.ExtType', '5, r'),
    ('bm()', 'bitmaptools.arrayblit', 'r, bytearray(64), 0, 0, 8, 8, 3'),
    ('bm()', 'bitmaptools.arrayblit', "r, array.array('H', range(64)), 1, 1, 5, 5, None"),
    ('bm()', 'bitmaptools.arrayblit', "r, bytearray(64), x1=1, y1=1, x2=7, y2=7, skip_index=4"),
    ('bm()', 'bitmaptools.readinto', 'r, io.BytesIO(bytes(64)), 8, 1, False, False, False'),
    ('bm(8, 8, 65536)', 'bitmaptools.readinto', 'r, io.BytesIO(bytes(128)), 16, 2, False, True, True'),
    ('bm()', 'bitmaptools.draw_polygon', "r, array.array('h', [0, 5, 5]), array.array('h', [0, 0, 5]), 3, True"),
    ('bm()', 'bitmaptools.draw_polygon', "r, bytearray([0, 5, 5, 1]), bytearray([0, 0, 5, 7]), 2"),
    ('bm()', 'bitmaptools.draw_line', 'r, 0, 0, 7, 5, 2'), ('bm()', 'bitmaptools.draw_circle', 'r, 3, 3, 2, 1'),
    ('bm()', 'bitmaptools.fill_region', 'r, 0, 0, 6, 6, 5'), ('bm()', 'bitmaptools.boundary_fill', 'r, 1, 1, 3, 0'),
    ('bm()', 'bitmaptools.replace_color', 'r, 0, 4'),
    ('bm()', 'bitmaptools.rotozoom', 'r, bm(), ox=4, oy=4, px=2, py=2, angle=0.5, scale=1.5, skip_index=None, dest_clip0=(0, 0), dest_clip1=(8, 8), source_clip0=(0, 0), source_clip1=(8, 8)'),
    ('bm()', 'bitmaptools.blit', 'r, bm(), 0, 0, x1=0, y1=0, x2=6, y2=6, skip_source_index=None, skip_dest_index=3'),
    ('bm(8, 8, 65536)', 'bitmaptools.alphablend', 'r, bm(8, 8, 65536), bm(8, 8, 65536), displayio.Colorspace.RGB565, 0.5, 0.5, skip_source1_index=None, skip_source2_index=2, mask=bm(8, 8, 256)'),
    ('bm(8, 8, 2)', 'bitmaptools.dither', 'r, bm(8, 8, 65536), displayio.Colorspace.RGB565, bitmaptools.DitherAlgorithm.Atkinson'),
    ('bm(8, 8, 65536)', 'bitmapfilter.morph', 'r, [1] * 9, mul=1.0, add=0.0, threshold=False, offset=0, invert=False, mask=None'),
    ('bm(8, 8, 65536)', 'bitmapfilter.mix', 'r, bitmapfilter.ChannelMixer(1, 0, 0, 0, 1, 0, 0, 0, 1), mask=bm(8, 8, 2)'),
    ('bm(8, 8, 65536)', 'bitmapfilter.solarize', 'r, 0.5'), ('bm(8, 8, 65536)', 'bitmapfilter.false_color', 'r, pal(256)'),
    ('bm(8, 8, 65536)', 'bitmapfilter.lookup', 'r, CB'),
    ('bm(8, 8, 65536)', 'bitmapfilter.blend', 'r, bm(8, 8, 65536), bm(8, 8, 65536), bytearray(4096), mask=bm(8, 8, 2)'),
    ('bm(8, 8, 65536)', 'bitmapfilter.blend', 'r, bm(8, 8, 65536), bm(8, 8, 65536), CB'),
    ('bytearray(4096)', 'bitmapfilter.blend_precompute', 'CB, r'),
    ('bm(8, 8, 65536)', 'bitmapfilter.ChannelMixer', '1, 0, 0, 0, 1, 0, 0, 0, 1'),
    ('bm()', 'setit', 'r, 3, 2'), ('bm()', 'setit', 'r, (1, 1), 2'), ('bm()', 'getit', 'r, (2, 3)'),
    ('bm()', 'r.fill', '3'), ('bm()', 'r.dirty', '0, 0, 2, 2'), ('bm()', 'setit', 'memoryview(r), 5, 1'),
    ('bm()', 'displayio.TileGrid', 'r, pixel_shader=pal(256), width=2, height=2, tile_width=4, tile_height=4, default_tile=0, x=0, y=0'),
    ('pal(4)', 'setit', "r, 0, bytearray(b'\\x01\\x02\\x03')"), ('pal(4)', 'setit', 'r, 1, 0xff00ff'),
    ('pal(4)', 'setit', 'r, 2, (1, 2, 3)'), ('pal(4)', 'r.make_transparent', '1'), ('pal(4)', 'r.is_transparent', '1'),
    ('pal(4)', 'displayio.ColorConverter().convert', '0x123456'),
    ('bytearray(JPG)', 'dec(r).decode', 'bm(16, 8, 65536), 0, 0, 0, x1=0, y1=0, x2=16, y2=8, skip_source_index=None, skip_dest_index=None'),
    ('bytearray(JPG)', 'jpegio.JpegDecoder().open', 'r'),
    ('io.BytesIO(JPG)', 'dec(r).decode', 'bm(16, 8, 65536), 1, 0, 0'),
    ('[(0, 0), (5, 0), (0, 5)]', 'vectorio.Polygon', 'pixel_shader=pal(4), points=r, x=1, y=1'),
    ('pal(4)', 'vectorio.Circle', 'pixel_shader=r, radius=3, x=2, y=2'),
    ('pal(4)', 'vectorio.Rectangle', 'pixel_shader=r, width=3, height=2, x=1, y=1'),
    ('bytearray(b"abc\\r\\n\\x1b[2J")', 'terminalio.Terminal(displayio.TileGrid(terminalio.FONT.bitmap, pixel_shader=pal(2), width=8, height=4, tile_width=6, tile_height=12), terminalio.FONT).write', 'r'),
    ('pal(4)', 'tilepalettemapper.TilePaletteMapper', 'r, 4'),
    ('bm()', 'getit', 'r, LR(1, 2)'), ('bm()', 'setit', 'r, LR(1, 2), 3'),
    ('displayio.TileGrid(bm(), pixel_shader=pal(256), width=2, height=2, tile_width=4, tile_height=4)', 'r.contains', 'LR(1, 2, 0)'),
    ('displayio.TileGrid(bm(), pixel_shader=pal(256), width=2, height=2, tile_width=4, tile_height=4)', 'setit', 'r, LR(1, 1), 2'),
    ('bm()', 'bitmaptools.rotozoom', 'r, bm(), dest_clip0=LR(0, 0), source_clip1=LR(8, 8)'),
    ('LP()', 'vectorio.Polygon', 'pixel_shader=pal(4), points=r, x=1, y=1'),
    ('tpm()', 'setit', 'r, LR(1, 1), LR(1, 2, 3)'),
]


class Rng:
    def __init__(s, seed):
        s.s = (seed * 2654435761 + 1) & 0xFFFFFFFFFFFF

    def nxt(s):
        s.s = (s.s * 25214903917 + 11) & 0xFFFFFFFFFFFF
        return s.s >> 17

    def below(s, n):
        return s.nxt() % n

    def pick(s, seq):
        return seq[s.nxt() % len(seq)]


def classify():
    # Groups the values by type, so that methods get receivers of their own type.
    by_type = {}
    for src in VALS:
        g = dict(BASE)
        g['r'] = []
        g['f'] = len
        try:
            v = eval(src, g)
        except BaseException:
            continue
        t = type(v)
        if t not in by_type:
            by_type[t] = []
        by_type[t].append(src)
    return by_type


def targets(by_type):
    # (callable expression, receiver expression or None)
    out = []
    for name in dir(__import__('builtins')):
        if name.startswith('__') and name not in ('__import__', '__build_class__'):
            continue
        try:
            if callable(eval(name, BASE)):
                out.append((name, None))
        except BaseException:
            pass
    types = [('int', 'int'), ('float', 'float'), ('complex', 'complex'), ('bool', 'bool'),
             ('str', 'str'), ('bytes', 'bytes'), ('bytearray', 'bytearray'),
             ('memoryview', 'memoryview'), ('list', 'list'), ('tuple', 'tuple'), ('dict', 'dict'),
             ('set', 'set'), ('frozenset', 'frozenset'), ('range', 'range'), ('slice', 'slice'),
             ('enumerate', 'enumerate'), ('zip', 'zip'), ('map', 'map'), ('filter', 'filter'),
             ('reversed', 'reversed'), ('io.StringIO', 'io.StringIO'), ('io.BytesIO', 'io.BytesIO'),
             ('array.array', 'array.array'), ('collections.deque', 'collections.deque'),
             ('collections.OrderedDict', 'collections.OrderedDict'), ('NT', 'NT'),
             ('object', 'object'), ('type', 'type'), ('BaseException', 'BaseException'),
             ('type(sys.stdout)', 'type(sys.stdout)'), ('type(iter([]))', 'type(iter([]))'),
             ('type((x for x in []))', 'type((x for x in []))'), ('type(iter(\'\'))', "type(iter(''))"),
             ('type({}.keys())', 'type({}.keys())'), ('type({}.items())', 'type({}.items())'),
             ('type(SL)', 'type(SL)'), ('type(len)', 'type(len)'), ('property', 'property'),
             ('staticmethod', 'staticmethod'), ('classmethod', 'classmethod'),
             ('super', 'super'), ('type(sys)', 'type(sys)'), ('LSub', 'LSub'), ('TSub', 'TSub'),
             ('DSub', 'DSub'), ('SSub', 'SSub'), ('StrSub', 'StrSub'), ('BSub', 'BSub'),
             ('BASub', 'BASub'), ('ISub', 'ISub'), ('FSub', 'FSub'), ('QSub', 'QSub'),
             ('ESub', 'ESub'), ('ODSub', 'ODSub'), ('msgpack.ExtType', 'msgpack.ExtType'),
             ('aesio.AES', 'aesio.AES'), ("type(hashlib.new('sha1'))", "type(hashlib.new('sha1'))"),
             ('time.struct_time', 'time.struct_time')]
    extra = {'type({}.keys())': ['{1: 2}.keys()', 'SD().keys()'],
             'type({}.items())': ['{1: 2}.items()', 'SD().values()'],
             'type(iter([]))': ['iter([1, 2])'], 'type((x for x in []))': ['(x for x in [1, 2])'],
             "type(iter(''))": ["iter('ab')"], 'type(sys.stdout)': ['sys.stdout', 'sys.stdin'],
             'type(SL)': ['SL'], 'type(len)': ['len', 'sorted'], 'property': ['property(len)'],
             'type(sys)': ['sys', 'json', 'collections'], 'BaseException': ['ValueError(1, 2)', 'OSError(2, \'x\')'],
             'super': ['super(int, 1)'], 'staticmethod': ['staticmethod(len)'], 'classmethod': ['classmethod(len)'],
             "type(hashlib.new('sha1'))": ["hashlib.new('sha1', b'abc')"]}
    for tsrc, _ in types:
        try:
            t = eval(tsrc, BASE)
        except BaseException:
            continue
        recv = [v for v in by_type.get(t, []) + extra.get(tsrc, []) if v not in AVOID_VALS]
        names = [n for n in dir(t) if n not in ('__class__', '__name__', '__bases__', '__dict__')]
        for d in DUNDERS:
            if d not in names and hasattr(t, d):
                names.append(d)
        out.append((tsrc, None))
        for n in names:
            if '%s.%s' % (tsrc, n) in AVOID:
                continue
            if tsrc + '.*' not in AVOID:
                out.append(('%s.%s' % (tsrc, n), None))
            for rs in recv:
                out.append(('r.' + n, rs))
    for m in ('sys', 'gc', 'json', 'io', 'array', 'collections', 'errno', 'korin', 'time', 'struct', 'msgpack',
              'math', 'random', 'rainbowio', 'aesio', 'hashlib', 'zlib', 'traceback', 'warnings', 'getpass',
              'displayio', 'bitmaptools', 'bitmapfilter', 'jpegio', 'vectorio', 'fontio', 'terminalio',
              'tilepalettemapper'):
        mod = eval(m, BASE)
        for n in dir(mod):
            if n.startswith('__'):
                continue
            try:
                if callable(getattr(mod, n)):
                    out.append(('%s.%s' % (m, n), None))
            except BaseException:
                pass
    for s in ('sys.stdout', 'sys.stdin', 'sys.stderr'):
        try:
            o = eval(s, BASE)
            for n in dir(o):
                e = '%s.%s' % (s, n)
                if e not in SKIP and not n.startswith('__'):
                    out.append((e, None))
        except BaseException:
            pass
    return out


def arg(rng):
    while True:
        v = rng.pick(VALS)
        if v not in AVOID_VALS:
            return v


ARITY = {}  # target -> argument counts that got past the argument check


def arity_error(e):
    # str() of an exception can itself raise (a self-referencing argument recurses).
    if not isinstance(e, TypeError):
        return False
    try:
        m = str(e)
    except BaseException:
        return False
    return 'argument' in m or 'keyword' in m


def gen_buffer(rng, tgts, recv_any):
    # A call with one argument of the buffer kind: a template call, or a random call.
    m = rng.pick('gGcsrx')
    if rng.below(3) != 0:
        recv, fexpr, args = rng.pick(TPL)
        return ('r = %s; f = %s; A = [%s]; wrap(A, %d, %r, r); RES.append(call(f, A))'
                % (recv, fexpr, args if '=' not in args else _kwlist(args), rng.below(8), m)), None, -1
    fexpr, recv = rng.pick(tgts)
    if recv is None:
        recv = rng.pick(recv_any if rng.below(2) else BUFVALS)
    args = [arg(rng) for _ in range(rng.pick((1, 2, 2, 3, 4)))]
    if rng.below(2):
        args[rng.below(len(args))] = rng.pick(BUFVALS)
    j = rng.below(len(args) + 1)
    args.insert(j, rng.pick(SMALL))
    return ('r = %s; f = %s; A = [%s]; wrap(A, %d, %r, r); RES.append(call(f, A))'
            % (recv, fexpr, ', '.join(args), j, m)), fexpr, -1


def _kwlist(args):
    # "a, b, k=v" as "a, b, dict(k=v)": the keywords ride in A as its last item.
    parts = []
    depth = 0
    cur = ''
    for ch in args:
        if ch in '([{':
            depth += 1
        elif ch in ')]}':
            depth -= 1
        if ch == ',' and depth == 0:
            parts.append(cur.strip())
            cur = ''
        else:
            cur += ch
    parts.append(cur.strip())
    pos = [p for p in parts if not _is_kw(p)]
    kws = [p for p in parts if _is_kw(p)]
    return ', '.join(pos + ['dict(%s)' % ', '.join(kws)])


def _is_kw(p):
    i = p.find('=')
    return i > 0 and all(c.isalpha() or c.isdigit() or c == '_' for c in p[:i]) and p[i + 1:i + 2] != '='


def gen(rng, tgts, recv_any):
    if rng.below(100) < BUFFER_PCT:
        return gen_buffer(rng, tgts, recv_any)
    k = rng.below(10)
    if k < 2:
        op = rng.pick(OPS)
        r = rng.pick(recv_any)
        c = rng.pick(SMALL) if '**' in op else arg(rng)
        return 'r = %s; f = len; a = r; b = %s; c = %s; d = %s; %s' % (r, arg(rng), c, arg(rng), op), None, -1
    fexpr, recv = rng.pick(tgts)
    stale = k < 4 and recv is not None
    n = rng.pick((0, 1, 1, 2, 2, 3, 4))
    good = ARITY.get(fexpr)
    if good and rng.below(10) < 7:
        n = rng.pick(good)
    args = [arg(rng) for _ in range(n)]
    if fexpr in ('pow', 'int.__pow__', 'r.__pow__') and n >= 2:
        args[1] = rng.pick(SMALL)
    kw = ''
    if rng.below(8) == 0:
        if rng.below(3) == 0:
            kw = '**{%r: %s}' % ('key', rng.pick(('Clr(r)', 'Grow(r)', 'lambda x: x', 'Clr', 'id')))
        else:
            kw = '**{%r: %s}' % (rng.pick(KWNAMES), arg(rng))
        args.append(kw)
    if recv is None:
        recv = rng.pick(recv_any)
    if stale:
        view = rng.pick(VIEWS)
        return ('r = %s; it = %s; quiet(next, it); f = %s; quiet(f%s); drain(it)'
                % (recv, view, fexpr, ''.join(', ' + a for a in args)), fexpr, -1)
    return 'r = %s; f = %s; f(%s)' % (recv, fexpr, ', '.join(args)), fexpr, (n if not kw else -1)


def sweep(k):
    # Every mode and argument slot of the buffer kind over template k, in a fixed order.
    recv, fexpr, args = TPL[k]
    for m in 'gGcsrx':
        for j in range(8):
            line = ('r = %s; f = %s; A = [%s]; wrap(A, %d, %r, r); RES.append(call(f, A))'
                    % (recv, fexpr, args if '=' not in args else _kwlist(args), j, m))
            P('#%d %s' % (j, line))
            try:
                exec(line, dict(BASE))
            except BaseException:
                pass
            chk()
    P('# done template %d' % k)


def main():
    if SWEEP >= 0:
        return sweep(SWEEP)
    rng = Rng(SEED)
    by_type = classify()
    tgts = targets(by_type)
    recv_any = [s for s in VALS if s not in ('r', 'f', 'Clr(r)', 'Grow(r)') and s not in AVOID_VALS]
    P('# seed %d: %d targets, %d values' % (SEED, len(tgts), len(VALS)))
    ex = exec
    base = BASE
    for i in range(NCALLS):
        line, fexpr, n = gen(rng, tgts, recv_any)
        P('#%d %s' % (i, line))
        ok = True
        try:
            ex(line, dict(base))
        except BaseException as e:
            ok = not arity_error(e)
        if CAN or TGT or RES:
            chk()
        if ok and n >= 0:
            good = ARITY.setdefault(fexpr, [])
            if n not in good:
                good.append(n)
        if i % 64 == 0:
            gc.collect()
    P('# done %d calls' % NCALLS)


BASE = {}
for _k, _v in globals().items():
    if _k not in ('BASE',):
        BASE[_k] = _v
main()
