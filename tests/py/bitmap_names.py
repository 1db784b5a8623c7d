# The names of bitmaptools and bitmapfilter: their tables in order, the enumerations as they
# print, and the channel records as named tuples.
import bitmaptools, bitmapfilter

for module in (bitmaptools, bitmapfilter):
    print(module.__name__, sorted(name for name in dir(module) if not name.startswith('__')))
for member in (bitmaptools.BlendMode.Normal, bitmaptools.BlendMode.Screen, bitmaptools.DitherAlgorithm.Atkinson,
               bitmaptools.DitherAlgorithm.FloydStenberg):
    print(str(member), repr(member), type(member).__name__)
print(bitmaptools.BlendMode.Screen is bitmaptools.BlendMode.Screen)
try:
    bitmaptools.BlendMode()
except TypeError as e:
    print('TypeError', e)

r = bitmapfilter.ChannelScaleOffset(b_add=6, g_add=5, r_add=4, b=3, g=2, r=1)
print(r, r[0], r[3], r.r_add, len(r), isinstance(r, tuple))
print(bitmapfilter.ChannelMixer(*range(9)))
print(bitmapfilter.ChannelMixerOffset(*range(12)).b_add, bitmapfilter.ChannelScale(1, 2, 3) == (1, 2, 3))
for args in ((1, 2), (1, 2, 3, 4)):
    try:
        bitmapfilter.ChannelScale(*args)
    except TypeError as e:
        print('TypeError', e)
try:
    bitmapfilter.ChannelScale(1, 2, x=3)
except TypeError as e:
    print('TypeError', e)
try:
    r.r = 5
except AttributeError as e:
    print('AttributeError', e)
