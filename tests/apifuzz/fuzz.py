# Random calls of the core's built-in callables with hostile arguments; runs inside pyrun.
# Every call is one line of Python, printed before it runs, so the last line of the log is a
# stand-alone repro of a crash once the helper block below is put in front of it.
# run.py replaces SEED and NCALLS for each run.
SEED = 1
NCALLS = 3000
# "type.method" targets left out (faults already reported; "type.*" leaves out the type's methods
# called unbound only), and value expressions left out.
AVOID = []
AVOID_VALS = []

# ---- helpers (copied into repro programs) ----
import sys, gc, errno, io, json, array, collections, korin
import time, struct, msgpack, math, random, rainbowio, aesio, hashlib, zlib, traceback, warnings, getpass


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
              'math', 'random', 'rainbowio', 'aesio', 'hashlib', 'zlib', 'traceback', 'warnings', 'getpass'):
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


def gen(rng, tgts, recv_any):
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


def main():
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
