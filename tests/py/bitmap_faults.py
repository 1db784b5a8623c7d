# Bitmaps whose storage deinit released, program code that releases a bitmap or resizes a blend
# table while a filter is under way, and deinitialised bitmaps given to the pixel-by-pixel tools.
import displayio, bitmaptools, bitmapfilter


def attempt(label, fn):
    try:
        fn()
        print(label, 'ok')
    except Exception as e:
        print(label, type(e).__name__, e)


def live(vc=65536, w=4, h=3):
    return displayio.Bitmap(w, h, vc)


def gone(vc=65536, w=4, h=3):
    b = live(vc, w, h)
    b.deinit()
    return b


L8 = displayio.Colorspace.L8
attempt('morph', lambda: bitmapfilter.morph(gone(), [1]))
attempt('morph mask', lambda: bitmapfilter.morph(live(), [1], mask=gone(2)))
attempt('mix', lambda: bitmapfilter.mix(gone(), bitmapfilter.ChannelScale(1, 1, 1)))
attempt('solarize mask', lambda: bitmapfilter.solarize(live(), mask=gone(256)))
attempt('lookup', lambda: bitmapfilter.lookup(gone(), lambda x: x))
p = displayio.Palette(256)
attempt('false_color', lambda: bitmapfilter.false_color(gone(), p))
attempt('blend src2', lambda: bitmapfilter.blend(live(), live(), gone(), bytes(4096)))
attempt('blend mask', lambda: bitmapfilter.blend(live(), live(), live(), bytes(4096), mask=gone(2)))
attempt('alphablend', lambda: bitmaptools.alphablend(live(256), gone(256), live(256), L8))
attempt('alphablend mask', lambda: bitmaptools.alphablend(live(256), live(256), live(256), L8, mask=gone(256)))
attempt('dither dest', lambda: bitmaptools.dither(gone(2), live(256), L8))
attempt('dither source', lambda: bitmaptools.dither(live(2), gone(256), L8))

# Program code that runs after the checks releases the bitmap: the filter refuses it then.
b = live()


def release(x, *rest):
    b.deinit()
    return x


attempt('lookup releasing', lambda: bitmapfilter.lookup(b, release))
b = live()


class Weights:
    def __len__(self):
        return 9

    def __getitem__(self, i):
        if i == 8:
            b.deinit()
        return 1


attempt('morph releasing', lambda: bitmapfilter.morph(b, Weights()))
b = live()
attempt('blend releasing', lambda: bitmapfilter.blend(b, live(), live(), release))

# A blend function that resizes or empties its table: the entries written before stay.
t = bytearray(4096)
calls = 0


def grow(a, c):
    global calls
    calls += 1
    if calls == 70:
        t.extend(bytes(100))
    return 1.0


attempt('precompute growing', lambda: bitmapfilter.blend_precompute(grow, table=t))
print(len(t), calls, t[68], t[69], t[70])
t = bytearray(4096)
calls = 0


def empty(a, c):
    global calls
    calls += 1
    if calls == 3:
        t[:] = b''
    return 0.5


attempt('precompute emptying', lambda: bitmapfilter.blend_precompute(empty, table=t))
print(len(t), calls)

# The tools that go pixel by pixel read a released bitmap as 0 and drop their writes; the flood
# fill, which would then never see its pixels change, refuses it.
for name, fn in (
        ('fill_region', lambda d: bitmaptools.fill_region(d, 0, 0, None, None, 1)),
        ('boundary_fill', lambda d: bitmaptools.boundary_fill(d, 1, 1, 1)),
        ('replace_color', lambda d: bitmaptools.replace_color(d, 0, 1)),
        ('draw_circle', lambda d: bitmaptools.draw_circle(d, 1, 1, 1, 1)),
        ('blit', lambda d: bitmaptools.blit(d, live(256), 0, 0)),
        ('rotozoom', lambda d: bitmaptools.rotozoom(d, live(256), angle=0.5)),
        ('arrayblit', lambda d: bitmaptools.arrayblit(d, bytes(12))),
        ('readinto', lambda d: bitmaptools.readinto(d, __import__('io').BytesIO(bytes(12)), 8))):
    attempt(name + ' released', lambda: fn(gone(256)))
attempt('blit from released', lambda: bitmaptools.blit(live(256), gone(256), 0, 0))
attempt('rotozoom from released', lambda: bitmaptools.rotozoom(live(256), gone(256)))
