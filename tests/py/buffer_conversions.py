# Native routines that hold a buffer's storage (or a list's items) while they convert an argument:
# the conversion runs a user's __index__, __int__, __float__, __len__, __iter__, __str__ or __eq__
# that grows (moves) or empties the buffer. Each case must use the buffer as it is after the
# conversion: no byte read from or written to the storage it had before. The freed storage is
# filled with 0xee bytes at once and canaries are laid over it, so a stale read shows as 0xee and a
# stale write as a broken canary.
import array
import bitmaptools
import displayio
import io
import json
import msgpack
import struct
import tilepalettemapper
import vectorio

KEEP = []


def refill(n):
    # Blocks of the freed storage's size: one of them lands where it was.
    KEEP[:] = [bytearray(b'\xee' * n) for _ in range(24)] + [bytes(range(n % 250 + 5)) for _ in range(24)]


def canaries_ok():
    return all(k == b'\xee' * len(k) if isinstance(k, bytearray) else k == bytes(range(len(k))) for k in KEEP)


class Conv:
    # Answers v to every conversion, after growing ('g'), emptying ('c') or halving ('s') each
    # target, the first time only.
    def __init__(self, v, mode, *targets):
        self.v, self.mode, self.targets, self.done = v, mode, targets, False

    def _change(self):
        if self.done:
            return
        self.done = True
        for t in self.targets:
            n = len(bytes(t)) if not isinstance(t, list) else 64
            if isinstance(t, list):
                t.clear()
            elif self.mode == 'g':
                t.extend(bytes(2000))
            elif self.mode == 'c':
                t[:] = t[0:0]
            else:
                t[len(t) // 2:] = t[0:0]
            refill(n)

    def __index__(self):
        self._change()
        return self.v

    __int__ = __index__

    def __float__(self):
        self._change()
        return float(self.v)

    def __len__(self):
        self._change()
        return self.v

    def __iter__(self):
        self._change()
        return iter(self.v)

    def __str__(self):
        self._change()
        return str(self.v)

    __format__ = lambda self, fmt: self.__str__()


FENCE = []


def fenced(b):
    # Objects made after b: b cannot grow in place, so growing it moves its storage.
    FENCE[:] = [bytearray(200) for _ in range(8)]
    return b


def short(r):
    if isinstance(r, (bytes, bytearray)):
        r = bytes(r)
        return repr(r) if len(r) <= 24 else '%r...(%d)' % (r[:24], len(r))
    if isinstance(r, list):
        return '[%s]' % ', '.join(short(x) for x in r)
    if isinstance(r, tuple):
        return '(%s)' % ', '.join(short(x) for x in r)
    return repr(r)


def text():
    return fenced(bytearray(b'ab cab ab\x00c ' * 6))


def store(o, i, v):
    o[i] = v


def store_slice(o, a, b, v):
    o[a:b] = v


def grows_on_iter(ba):
    # A generator that grows ba before its first item.
    ba.extend(bytes(2000))
    refill(72)
    yield b'1'
    yield b'22'


def window_stream():
    # A Python stream for json.load whose readinto grows the window it is given.
    class S:
        def __init__(self):
            self.data = b'[1, 2, {"a": [3, 4]}, "xyz"]'
            self.pos = 0

        def readinto(self, buf):
            n = len(buf)
            buf.extend(bytes(3000))
            refill(n)
            chunk = self.data[self.pos:self.pos + n]
            self.pos += len(chunk)
            buf[:len(chunk)] = chunk
            return len(chunk)
    return S()


def bitmap_rows(bm):
    return [[bm[x, y] for x in range(bm.width)] for y in range(bm.height)]


def self_clearing_list(*v):
    lst = list(v)
    lst[0] = Conv(lst[0], 'g', lst)
    return lst


def polygon_points():
    pts = [(0, 0), (5, 0), (0, 5), (1, 1)]
    pts[0] = (Conv(0, 'g', pts), 0)
    return pts


def mapper():
    p = displayio.Palette(4)
    m = tilepalettemapper.TilePaletteMapper(p, 4)
    displayio.TileGrid(displayio.Bitmap(8, 8, 4), pixel_shader=m, width=2, height=2, tile_width=4, tile_height=4)
    return m


class Key:
    pass


PACKED = {}


def refill_packed(o):
    # msgpack's default hook, called for the first key: it refills the dict being packed.
    PACKED.clear()
    for i in range(300):
        PACKED['k%d' % i] = [i]
    refill(64)
    return 1


def msgpack_refilled():
    PACKED.clear()
    PACKED[Key()] = 'v'
    for i in range(30):
        PACKED[i] = i
    msgpack.pack(PACKED, io.BytesIO(), default=refill_packed)


def group_index_empties():
    # Group.index compares the layers with a value whose __eq__ empties the group.
    g = displayio.Group()
    for i in range(40):
        g.append(displayio.Group())

    class Emptying:
        def __eq__(self, other):
            while len(g):
                g.pop()
            refill(64)
            return False
    try:
        g.index(Emptying())
    except ValueError:
        pass
    return len(g)


def blit(mode):
    bm = displayio.Bitmap(8, 2, 256)
    data = fenced(bytearray(range(1, 17)))
    bitmaptools.arrayblit(bm, data, 0, 0, 8, 2, Conv(99, mode, data))
    return bitmap_rows(bm)


# (name, call): each makes its own buffer and the conversion that changes it.
CASES = [
    ('bytearray store grows', lambda: (lambda b: (store(b, 3, Conv(120, 'g', b)), b[:6], len(b)))(fenced(bytearray(64)))),
    ('bytearray store clears', lambda: (lambda b: (store(b, 3, Conv(120, 'c', b)), len(b)))(fenced(bytearray(64)))),
    ('bytearray index grows', lambda: (lambda b: (store(b, Conv(-1, 'g', b), 7), b[-2:], len(b)))(fenced(bytearray(64)))),
    ('bytearray index clears', lambda: (lambda b: b[Conv(63, 'c', b)])(bytearray(64))),
    ('array I store grows', lambda: (lambda a: (store(a, 2, Conv(77, 'g', a)), a[:4], len(a)))(fenced(array.array('I', range(16))))),
    ('array d store grows', lambda: (lambda a: (store(a, 2, Conv(2.5, 'g', a)), a[:4]))(fenced(array.array('d', range(8))))),
    ('array q store halves', lambda: (lambda a: (store(a, 7, Conv(5, 's', a)), len(a)))(fenced(array.array('q', range(8))))),
    ('slice read clears', lambda: (lambda b: b[Conv(2, 'c', b):40])(text())),
    ('slice store clears', lambda: (lambda b: (store_slice(b, Conv(2, 'c', b), 60, b'xyz'), b))(text())),
    ('array slice store halves', lambda: (lambda a: (store_slice(a, 1, Conv(30, 's', a), array.array('B', [1, 2])), a))(fenced(array.array('B', range(40))))),
    ('bytearray append grows', lambda: (lambda b: (b.append(Conv(65, 'g', b)), b[:3], b[-2:], len(b)))(fenced(bytearray(b'xy')))),
    ('array append grows', lambda: (lambda a: (a.append(Conv(65, 'g', a)), a[-2:], len(a)))(fenced(array.array('h', [1, 2])))),
    ('bytearray extend grows', lambda: (lambda b: (b.extend([1, Conv(2, 'g', b), 3]), b[:3], b[-3:], len(b)))(fenced(bytearray(b'xy')))),
    ('find start grows', lambda: (lambda b: b.find(b'c', Conv(1, 'g', b)))(text())),
    ('rfind end grows', lambda: (lambda b: b.rfind(b'ab', 0, Conv(60, 'g', b)))(text())),
    ('index start clears', lambda: (lambda b: b.index(b'c', Conv(1, 'c', b)))(text())),
    ('count start grows', lambda: (lambda b: b.count(b'ab', Conv(3, 'g', b)))(text())),
    ('startswith start grows', lambda: (lambda b: b.startswith(b'cab', Conv(3, 'g', b)))(text())),
    ('endswith end clears', lambda: (lambda b: b.endswith(b'c ', 0, Conv(72, 'c', b)))(text())),
    ('split maxsplit grows', lambda: (lambda b: b.split(b' ', Conv(3, 'g', b)))(text())),
    ('split whitespace grows', lambda: (lambda b: b.split(None, Conv(3, 'g', b)))(text())),
    ('rsplit maxsplit grows', lambda: (lambda b: b.rsplit(b' ', Conv(2, 'g', b)))(text())),
    ('center width grows', lambda: (lambda b: b.center(Conv(80, 'g', b)))(fenced(bytearray(b'abc' * 20)))),
    ('join iterable grows', lambda: (lambda b: b.join(grows_on_iter(b)))(fenced(bytearray(b'ab' * 36)))),
    ('format field grows', lambda: (lambda b: b.format(Conv(12, 'g', b), 7))(fenced(bytearray(b'{} and {}' + b'.' * 64)))),
    ('needle of find grows', lambda: (lambda n: (b'zzab' + bytes(2000)).find(n, Conv(1, 'g', n)))(fenced(bytearray(b'ab')))),
    ('pack_into value grows', lambda: (lambda b: (struct.pack_into('<16I', b, 0, *range(15), Conv(15, 'g', b)), struct.unpack_from('<4I', b, 52), len(b)))(fenced(bytearray(64)))),
    ('pack_into offset grows', lambda: (lambda b: (struct.pack_into('<I', b, Conv(60, 'g', b), 0x01020304), b[60:64]))(fenced(bytearray(64)))),
    ('pack_into float grows', lambda: (lambda b: (struct.pack_into('<2d', b, 0, 1.5, Conv(2.5, 'g', b)), struct.unpack_from('<2d', b)))(fenced(bytearray(16)))),
    ('readinto size grows', lambda: (lambda b: (io.BytesIO(b'0123456789').readinto(b, Conv(6, 'g', b)), b[:8]))(fenced(bytearray(16)))),
    ('write size grows', lambda: (lambda b, s: (s.write(b, Conv(5, 'g', b)), s.getvalue()))(fenced(bytearray(b'abcdefgh' * 8)), io.BytesIO())),
    ('json.load window grows', lambda: json.load(window_stream())),
    ('arrayblit skip grows', lambda: blit('g')),
    ('arrayblit skip clears', lambda: blit('c')),
    ('bitmap index list clears', lambda: displayio.Bitmap(4, 4, 4)[self_clearing_list(1, 2)]),
    ('tilegrid contains list clears', lambda: displayio.TileGrid(displayio.Bitmap(8, 8, 4), pixel_shader=displayio.Palette(4), width=2, height=2, tile_width=4, tile_height=4).contains(self_clearing_list(1, 2, 0))),
    ('rotozoom clip list clears', lambda: bitmaptools.rotozoom(displayio.Bitmap(8, 8, 4), displayio.Bitmap(8, 8, 4), dest_clip0=self_clearing_list(0, 0))),
    ('polygon points clear', lambda: vectorio.Polygon(pixel_shader=displayio.Palette(4), points=polygon_points(), x=1, y=1).points),
    ('mapper row list clears', lambda: (lambda m: (store(m, 1, self_clearing_list(1, 2, 3)), m[1]))(mapper())),
    ('msgpack dict refilled', msgpack_refilled),
    ('group index eq empties it', group_index_empties),
]

for name, call in CASES:
    KEEP.clear()
    try:
        r = short(call())
    except Exception as e:
        r = '%s: %s' % (type(e).__name__, e)
    print('%s: %s%s' % (name, r, '' if canaries_ok() else ' (canary broken)'))
