"""JpegDecoder judged by Pillow: JPEG files made by Pillow (and jpegtran for restarts) decoded at
every scale, with clips, positions and colour keys, equal exactly Pillow's decode at that scale cut
to floor(size / 2^scale) and truncated to RGB565 with its bytes exchanged. The decode matrix runs
on the core runner; the drive, a failing stream and the edges run on the firmware.

Usage: test_jpegio.py TEST_BOARD PRODUCTION_BOARD PYRUN
"""
import io
import os
import random
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import boardtest  # noqa: E402

PYRUN = os.path.abspath(sys.argv[3])


def picture(w, h, mode="RGB", seed=0):
    """Smooth ramps with noise and a black corner, so keys and rounding both matter."""
    rnd = random.Random(seed)
    im = Image.new(mode, (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            if x < w // 4 and y < h // 4:
                px.append((0, 0, 0))
            else:
                px.append(tuple(min(255, max(0, v + rnd.randrange(-40, 40)))
                                for v in (x * 255 // max(1, w - 1), y * 255 // max(1, h - 1), (x * y) % 256)))
    im.putdata([p[0] for p in px] if mode == "L" else px)
    return im


def jpeg(im, **kw):
    out = io.BytesIO()
    im.save(out, "JPEG", quality=90, **kw)
    return out.getvalue()


def restarts(data, rows=1):
    with tempfile.NamedTemporaryFile(suffix=".jpg") as f:
        f.write(data)
        f.flush()
        return subprocess.run(["jpegtran", "-restart", str(rows), f.name], capture_output=True, check=True,
                              timeout=30).stdout


def files():
    rgb = picture(37, 29, seed=1)
    return {
        "s444": jpeg(rgb, subsampling=0),
        "s422": jpeg(rgb, subsampling=1),
        "s420": jpeg(rgb, subsampling=2),
        "grey": jpeg(picture(23, 17, "L", seed=2)),
        "w9h7": jpeg(picture(9, 7, seed=3), subsampling=2),
        "one": jpeg(picture(1, 1, seed=4)),
        "w7": jpeg(picture(7, 5, seed=5), subsampling=0),
        "rst": restarts(jpeg(picture(40, 24, seed=6), subsampling=2)),
    }


def pillow_decode(data, scale):
    """Pillow's pixels at that scale, cut to the floor size, as swapped RGB565 values by row."""
    im = Image.open(io.BytesIO(data))
    w, h = im.size
    fw, fh = w >> scale, h >> scale
    if fw == 0 or fh == 0:
        return fw, fh, []
    im.draft("RGB", (fw, fh))
    assert im.size == ((w + (1 << scale) - 1) >> scale, (h + (1 << scale) - 1) >> scale)
    im = im.convert("RGB")
    values = []
    for y in range(fh):
        for x in range(fw):
            r, g, b = im.getpixel((x, y))
            v = (r & 0xf8) << 8 | (g & 0xfc) << 3 | b >> 3
            values.append((v >> 8) | (v & 0xff) << 8)
    return fw, fh, values


def model(data, scale, dw, dh, x, y, clip, skip_source, skip_dest):
    """The destination after the decode, from Pillow's pixels and the placement rules."""
    fw, fh, src = pillow_decode(data, scale)
    dest = [initial(i) for i in range(dw * dh)]
    x1, y1, x2, y2 = clip
    x2 = dw if x2 is None else x2
    y2 = dh if y2 is None else y2
    for r in range(max(0, y1), min(y2, fh)):
        for c in range(max(0, x1), min(x2, fw)):
            dx, dy = x + c - x1, y + r - y1
            if dx >= dw or dy >= dh:
                continue
            v = src[r * fw + c]
            if skip_source is not None and v == skip_source:
                continue
            if skip_dest is not None and dest[dy * dw + dx] == skip_dest:
                continue
            dest[dy * dw + dx] = v
    return dest


def initial(i):
    return 0x1234 if i % 3 == 0 else 0x5678


DECODE = """
import _bitmaptest, displayio, io
from jpegio import JpegDecoder
d = JpegDecoder()
for n, (name, scale, dw, dh, x, y, clip, skip_source, skip_dest) in enumerate(CASES):
    b = displayio.Bitmap(dw, dh, 65536)
    for i in range(dw * dh):
        b[i] = 0x1234 if i % 3 == 0 else 0x5678
    with open(DIR + '/' + name + '.jpg', 'rb') as f:
        data = f.read()
    source = [DIR + '/' + name + '.jpg', io.BytesIO(data), data, memoryview(data), bytearray(data),
              _bitmaptest.ChunkStream(data, 7)][n % 6]
    size = d.open(source)
    if n % 6 == 4:
        source.extend(bytes(4096))
    kw = {}
    if skip_source is not None:
        kw['skip_source_index'] = skip_source
    if skip_dest is not None:
        kw['skip_dest_index'] = skip_dest
    d.decode(b, scale, x, y, *clip, **kw)
    print(size[0], size[1], ' '.join('%x' % b[i] for i in range(dw * dh)))
"""


def cases(made):
    rnd = random.Random(7)
    out = []
    for name, data in made.items():
        w, h = Image.open(io.BytesIO(data)).size
        for scale in range(4):
            fw, fh = w >> scale, h >> scale
            out.append((name, scale, max(1, fw), max(1, fh), 0, 0, (0, 0, None, None), None, None))
            dw, dh = fw + 3, fh + 2
            x1, y1 = rnd.randrange(0, fw // 2 + 1), rnd.randrange(0, fh // 2 + 1)
            out.append((name, scale, dw, dh, rnd.randrange(0, dw + 1), rnd.randrange(0, dh + 1),
                        (x1, y1, rnd.choice([None, min(dw, x1 + 3)]), None), None, None))
            out.append((name, scale, dw, dh, 1, 1, (0, 0, None, None), 0, 0x1234))
    return out


class JpegDecoderTest(boardtest.HardwareTest):
    def pyrun(self, source):
        path = os.path.join(self.tmp, "prog.py")
        with open(path, "w") as f:
            f.write(source)
        r = subprocess.run([PYRUN, path], capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace"))
        return r.stdout.decode()

    def test_decodes_equal_pillow(self):
        made = files()
        for name, data in made.items():
            with open(os.path.join(self.tmp, name + ".jpg"), "wb") as f:
                f.write(data)
        todo = cases(made)
        out = self.pyrun("DIR = %r\nCASES = %r\n" % (self.tmp, todo) + DECODE).splitlines()
        self.assertEqual(len(out), len(todo))
        for line, case in zip(out, todo):
            name, scale, dw, dh, x, y, clip, skip_source, skip_dest = case
            with self.subTest(case=case):
                w, h = Image.open(io.BytesIO(made[name])).size
                got = line.split()
                self.assertEqual(got[:2], [str(w), str(h)])
                want = model(made[name], scale, dw, dh, x, y, clip, skip_source, skip_dest)
                self.assertEqual([int(v, 16) for v in got[2:]], want)

    def test_edges(self):
        made = files()
        rgb = picture(24, 16, seed=8)
        special = {"prog": jpeg(rgb, progressive=True), "cmyk": jpeg(rgb.convert("CMYK")),
                   "cut": made["s420"][:len(made["s420"]) * 3 // 4], "ok": made["s444"]}
        program = """
import _bitmaptest, displayio, io
from jpegio import JpegDecoder
def attempt(f):
    try:
        r = f()
        print('ok' if r is None else r)
    except OSError as e:
        print('OSError', e.errno)
    except Exception as e:
        print(type(e).__name__, e)
J = %r
d = JpegDecoder()
b = displayio.Bitmap(40, 30, 65536)
attempt(lambda: JpegDecoder(1))
attempt(lambda: d.decode(b, scale=4))
attempt(lambda: d.decode(b))
attempt(lambda: d.open(J['ok']))
attempt(lambda: d.open('/no/such.jpg'))
attempt(lambda: d.decode(b, x=40))
attempt(lambda: d.decode(b))
attempt(lambda: d.open(io.StringIO('')))
attempt(lambda: d.open(5))
attempt(lambda: d.open(b''))
attempt(lambda: d.decode(b))
for name in ('prog', 'cmyk'):
    attempt(lambda: d.open(J[name]))
attempt(lambda: d.open(J['cut']))
attempt(lambda: d.decode(b))
a = bytearray(J['ok'])
d.open(a)
a[len(a) // 2:] = b''
attempt(lambda: d.decode(b))
attempt(lambda: d.open(_bitmaptest.ChunkStream(J['ok'], 5, 100)))
d.open(_bitmaptest.ChunkStream(J['ok'], 64, len(J['ok']) - 40, 28))
attempt(lambda: d.decode(b))
attempt(lambda: d.decode(b))
d.open(J['ok'])
_bitmaptest.set_read_only(b, True)
attempt(lambda: d.decode(b))
attempt(lambda: d.decode(b))
_bitmaptest.set_read_only(b, False)
d.open(J['ok'])
c = displayio.Bitmap(40, 30, 65536)
attempt(lambda: d.decode(c, 2, x1=3, x2=3))
print(set(c[i] for i in range(40 * 30)))
attempt(lambda: d.decode(b, 0, x2=41))
attempt(lambda: d.decode(b, 0, x1=None))
attempt(lambda: d.decode(displayio.Bitmap(2, 2, 256), skip_source_index='a'))
""" % (special,)
        self.assertEqual(self.pyrun(program),
                         "TypeError extra positional arguments given\n"
                         "ValueError scale must be 0-3\n"
                         "RuntimeError decode() without open()\n"
                         "(37, 29)\n"
                         "OSError 2\n"
                         "ok\n"
                         "RuntimeError decode() without open()\n"
                         "TypeError data_source must be of type str, BytesIO, or ReadableBuffer, not StringIO\n"
                         "TypeError data_source must be of type str, BytesIO, or ReadableBuffer, not int\n"
                         "RuntimeError Device error or wrong termination of input stream\n"
                         "RuntimeError decode() without open()\n"
                         "RuntimeError Unsupported JPEG (may be progressive)\n"
                         "RuntimeError Right format but not supported\n"
                         "(37, 29)\n"
                         "RuntimeError Device error or wrong termination of input stream\n"
                         "RuntimeError Device error or wrong termination of input stream\n"
                         "OSError 5\n"
                         "OSError 28\n"
                         "RuntimeError decode() without open()\n"
                         "RuntimeError Read-only\n"
                         "RuntimeError decode() without open()\n"
                         "ok\n{0}\n"
                         "ValueError x2 must be 0-40\n"
                         "TypeError x1 must be of type int, not NoneType\n"
                         "TypeError can't convert str to int\n")

    def test_hostile_data(self):
        """Cut and mutated files end in a result or an exception, never a crash or a hang; longer by
        hand with TW_JPEG_FUZZ_CASES."""
        rnd = random.Random(11)
        bases = list(files().values())
        hostile = []
        for n in range(int(os.environ.get("TW_JPEG_FUZZ_CASES", "400"))):
            data = bytearray(rnd.choice(bases))
            if n % 4 == 0:
                del data[rnd.randrange(len(data)):]
            for _ in range(rnd.randrange(1, 6)):
                if data:
                    # Header bytes more often than entropy data.
                    at = rnd.randrange(min(len(data), 700)) if rnd.random() < 0.7 else rnd.randrange(len(data))
                    data[at] = rnd.randrange(256)
            with open(os.path.join(self.tmp, "h%d.jpg" % n), "wb") as f:
                f.write(data)
            hostile.append(n)
        program = """
import displayio
from jpegio import JpegDecoder
d = JpegDecoder()
b = displayio.Bitmap(40, 30, 65536)
ends = {}
for n in range(N):
    try:
        with open(DIR + '/h%d.jpg' % n, 'rb') as f:
            d.open(f.read())
        d.decode(b, n % 4)
        end = 'ok'
    except (RuntimeError, ValueError, OSError) as e:
        end = type(e).__name__
    ends[end] = ends.get(end, 0) + 1
print(sum(ends.values()))
"""
        out = self.pyrun("N = %d\nDIR = %r\n" % (len(hostile), self.tmp) + program)
        self.assertEqual(out, "%d\n" % len(hostile))

    def test_header_results(self):
        """jd_prepare's results for headers changed segment by segment."""
        base = made_segments(jpeg(picture(16, 16, seed=9), subsampling=2))
        dht = [i for i, (m, _) in enumerate(base) if m == 0xC4]
        dqt = next(seg for m, seg in base if m == 0xDB)
        sof = next(i for i, (m, _) in enumerate(base) if m == 0xC0)

        def with_sof(offset, value):
            segs = list(base)
            body = bytearray(segs[sof][1])
            body[offset] = value
            segs[sof] = (0xC0, bytes(body))
            return join(segs)

        # One DHT segment holding every table, and copies of them under the other two ids: over 512.
        tables = b"".join(base[i][1] for i in dht)
        big_dht = tables + bytes([tables[0] | 2]) + tables[1:]
        merged = [s for i, s in enumerate(base) if i not in dht[1:]]
        merged[dht[0]] = (0xC4, big_dht)
        many_dqt = base[:1] + [(0xDB, dqt)] * 40 + base[1:]
        cases = [
            (join(base), "(16, 16)"),
            (b"\xff\xd9" + join(base)[2:], "RuntimeError Data format error (may be broken data)"),
            (join(base)[:2] + b"\xff\xe0\x00\x01" + join(base)[2:], "RuntimeError Data format error (may be broken data)"),
            (join([(0xDB, dqt), (0xDA, b"\x01\x01\x00\x00\x3f\x00")]), "RuntimeError Data format error (may be broken data)"),
            (join(merged), "RuntimeError Insufficient stream input buffer"),
            (join(many_dqt), "RuntimeError Insufficient memory pool for the image"),
            (with_sof(0, 12), "RuntimeError Right format but not supported"),
            (with_sof(7, 0x41), "RuntimeError Right format but not supported"),
            (with_sof(10, 0x22), "RuntimeError Right format but not supported"),
            (with_sof(4, 0), "RuntimeError Data format error (may be broken data)"),
            (join(base[:sof] + [(0xC2, base[sof][1])] + base[sof + 1:]), "RuntimeError Unsupported JPEG (may be progressive)"),
            (join(base)[:40], "RuntimeError Device error or wrong termination of input stream"),
        ]
        program = """
from jpegio import JpegDecoder
d = JpegDecoder()
for data in C:
    try:
        print(d.open(data))
    except RuntimeError as e:
        print('RuntimeError', e)
"""
        out = self.pyrun("C = %r\n" % ([c for c, _ in cases],) + program)
        self.assertEqual(out.splitlines(), [want for _, want in cases])


def made_segments(data):
    """The header segments before the scan data as (marker, body), SOI first; then the rest."""
    assert data[:2] == b"\xff\xd8"
    segs, at = [(0xD8, b"")], 2
    while True:
        marker, length = data[at + 1], data[at + 2] << 8 | data[at + 3]
        segs.append((marker, data[at + 4:at + 2 + length]))
        at += 2 + length
        if marker == 0xDA:
            segs.append((None, data[at:]))
            return segs


def join(segs):
    out = bytearray()
    for marker, body in segs:
        if marker is None:
            out += body
        elif marker == 0xD8:
            out += b"\xff\xd8"
        else:
            out += bytes([0xFF, marker, (len(body) + 2) >> 8, (len(body) + 2) & 0xFF]) + body
    return bytes(out)


if __name__ == "__main__":
    sys.argv = sys.argv[:3]
    boardtest.main()
