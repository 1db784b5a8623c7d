"""Every native type a program can subclass, as a Python subclass with no members of its own: an
instance is built the way the base is, every member of the base is read or called on it, and each
result must equal what the base type's own instance gives (printed forms compared with addresses
and the class's name taken out; buffers a method fills compared too). Each pair is built afresh for
every member, and what it holds (pins, buses, displays) given back after it. The AES subclass is
also judged by the FIPS-197 example, where a failure reported as success would show. Left out on
purpose: printed forms of the objects themselves (a subclass of a type without a printer of its
own prints as an instance of its class) and count and index of the named-tuple types, which only
a Python subclass inherits from tuple.

Which types those are comes from the board itself: every type in the modules help('modules')
names that a class statement takes as a base (exception classes aside, which the exception tests
cover) must have its entry, so a type added later cannot be left out. Instances of the subclasses
are also given to the routines that take the base type as an argument: each is worked on as the
base's own instance is, or refused as the routine refuses other types, with a TypeError or a
ValueError, never read as the base's record."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import RAMDISK, HardwareTest, main  # noqa: E402

PROGRAM = RAMDISK + r"""
    import aesio, array, bitmapfilter, bitmaptools, board, busdisplay, busio, collections, digitalio, displayio, json
    import epaperdisplay, fontio, fourwire, framebufferio, gc, gifio, i2cdisplaybus, io, jpegio, lvfontio
    import msgpack, rotaryio, sdcardio, sharpdisplay, storage, terminalio, tilepalettemapper, time, vectorio
    import _bleio, _bitmaptest, _memdisplay
    from microcontroller import pin
    from yarrowby_bus_device import i2c_device, spi_device

    def palette():
        p = displayio.Palette(2)
        p[1] = 0xFF0000
        return p

    def bitmap():
        b = displayio.Bitmap(4, 4, 2)
        b[1, 1] = 1
        return b

    def tft_bus():
        return fourwire.FourWire(board.SPI1(), command=board.TFT_DC, chip_select=board.TFT_CS)

    def release(o):
        displayio.release_displays()
        if hasattr(o, 'deinit'):
            try:
                o.deinit()
            except Exception:
                pass

    def ramdisk():
        d = RAMDisk(128)
        storage.VfsFat.mkfs(d)
        return d

    def characteristic():
        service = _bleio.Service(_bleio.UUID(0x1234))
        return _bleio.Characteristic.add_to_service(
            service, _bleio.UUID(0x2345), properties=_bleio.Characteristic.READ | _bleio.Characteristic.WRITE |
            _bleio.Characteristic.NOTIFY, max_length=8)

    KEY = bytes(range(16))
    PLAIN = bytes.fromhex('00112233445566778899aabbccddeeff')
    EPD = (b'\x12\x00', b'\x02\x00')

    # (type, make(cls), {member: arguments, or f(obj) returning what to compare}, release(obj) or None)
    TYPES = [
        (aesio.AES, lambda c: c(KEY, aesio.MODE_ECB), {
            'encrypt_into': lambda o: (o.encrypt_into(PLAIN, b := bytearray(16)), b)[1],
            'decrypt_into': lambda o: (o.decrypt_into(PLAIN, b := bytearray(16)), b)[1],
            'rekey': (bytes(16),)}, None),
        (array.array, lambda c: c('h', [1, -2, 3]), {'append': (4,), 'extend': ([5, 6],)}, None),
        (bitmapfilter.ChannelMixer, lambda c: c(1, 0, 0, 0, 1, 0, 0, 0, 1), {'count': (1,), 'index': (0,)}, None),
        (bitmapfilter.ChannelMixerOffset, lambda c: c(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0),
         {'count': (1,), 'index': (0,)}, None),
        (bitmapfilter.ChannelScale, lambda c: c(1, 2, 3), {'count': (2,), 'index': (3,)}, None),
        (bitmapfilter.ChannelScaleOffset, lambda c: c(1, 0, 2, 0, 3, 0), {'count': (0,), 'index': (2,)}, None),
        (collections.OrderedDict, lambda c: c([('a', 1), ('b', 2)]), {
            'get': ('a',), 'pop': ('a',), 'setdefault': ('c', 3), 'update': ({'d': 4},), 'fromkeys': ('xy',),
            'move_to_end': ('a',)}, None),
        (collections.deque, lambda c: c([1, 2], 5), {'append': (3,), 'extend': ([4],), 'appendleft': (0,)}, None),
        (displayio.Bitmap, lambda c: c(4, 4, 2), {'fill': (1,), 'dirty': lambda o: (o.dirty(x1=1, y1=1, x2=2, y2=2),
                                                                                     o[1, 1], o.width)}, None),
        (displayio.ColorConverter, lambda c: c(), {'convert': (0x123456,), 'make_opaque': (0,),
                                                   'make_transparent': (0,)}, None),
        (displayio.Group, lambda c: c(scale=2, x=3, y=-4), {
            'append': lambda o: (o.append(displayio.Group()), len(o))[1], 'index': lambda o: o.index(o[0])
            if len(o) else o.index(o), 'insert': lambda o: (o.insert(0, displayio.Group()), len(o))[1],
            'pop': (), 'remove': lambda o: o.remove(displayio.Group()),
            'sort': ()}, None),
        (displayio.OnDiskBitmap, lambda c: c('/a.bmp'), {}, None),
        (displayio.Palette, lambda c: c(3), {'is_transparent': (1,), 'make_opaque': (1,),
                                             'make_transparent': (2,)}, None),
        (displayio.TileGrid, lambda c: c(bitmap(), pixel_shader=palette(), width=2, height=2, tile_width=2,
                                         tile_height=2, x=5, y=6), {'contains': ((5, 6, 0),)}, None),
        (fontio.Glyph, lambda c: c(bitmap(), 1, 2, 3, 4, 5, 6, 7), {'count': (2,), 'index': (3,)}, None),
        (io.BytesIO, lambda c: c(b'one\ntwo'), {'read': (2,), 'readinto': (bytearray(3),), 'write': (b'xy',),
                                                'seek': (1,)}, None),
        (io.StringIO, lambda c: c('one\ntwo'), {'read': (2,), 'write': ('xy',), 'seek': (1,)}, None),
        (jpegio.JpegDecoder, lambda c: c(), {'open': ('/a.jpg',),
                                             'decode': lambda o: (o.open('/a.jpg'), o.decode(b := displayio.Bitmap(
                                                 8, 8, 65535)), bytes(memoryview(b)))}, None),
        (msgpack.ExtType, lambda c: c(5, b'data'), {}, None),
        (terminalio.Terminal, lambda c: c(displayio.TileGrid(terminalio.FONT.bitmap, pixel_shader=palette(),
                                                             width=8, height=2, tile_width=6, tile_height=12),
                                          terminalio.FONT), {'write': ('hi\r\nthere',)}, None),
        (tilepalettemapper.TilePaletteMapper, lambda c: c(palette(), 2), {}, None),
        (time.struct_time, lambda c: c((2024, 5, 6, 7, 8, 9, 0, 127, -1)), {'count': (5,), 'index': (7,)}, None),
        (vectorio.Circle, lambda c: c(pixel_shader=palette(), radius=3, x=1, y=2), {'contains': ((1, 2, 0),)}, None),
        (vectorio.Polygon, lambda c: c(pixel_shader=palette(), points=[(0, 0), (4, 0), (0, 4)], x=1),
         {'contains': ((2, 1, 0),)}, None),
        (vectorio.Rectangle, lambda c: c(pixel_shader=palette(), width=3, height=2, x=1, y=1, color_index=1),
         {'contains': ((2, 2, 0),)}, None),
        (gifio.GifWriter, lambda c: c(io.BytesIO(), 4, 4, displayio.Colorspace.L8), {
            'add_frame': lambda o: (o.add_frame(bytes(range(16)), 0.5), o.deinit())}, release),
        (gifio.OnDiskGif, lambda c: c('/a.gif'), {
            'next_frame': lambda o: (o.next_frame(), bytes(memoryview(o.bitmap)))}, release),
        (lvfontio.OnDiskFont, lambda c: c('/fonts/font.lvfontbin'), {'get_bounding_box': ()}, None),
        (_bleio.Adapter, lambda c: c(), {}, None),
        (_bleio.Address, lambda c: c(bytes(range(6)), _bleio.Address.RANDOM_STATIC), {}, None),
        (_bleio.UUID, lambda c: c(0x180F), {'pack_into': lambda o: (o.pack_into(b := bytearray(4), 1), b)[1]}, None),
        (_bleio.UUID, lambda c: c('12345678-1234-5678-1234-56789abcdef0'),
         {'pack_into': lambda o: (o.pack_into(b := bytearray(18), 2), b)[1]}, None),
        (_bleio.Service, lambda c: c(_bleio.UUID(0x180F), secondary=True), {}, None),
        (_bleio.CharacteristicBuffer, lambda c: c(characteristic(), buffer_size=8), {'read': (1,)}, release),
        (_bleio.PacketBuffer, lambda c: c(characteristic(), buffer_size=2), {'readinto': (bytearray(8),),
                                                                          'write': (b'ab',)}, release),
        (busio.I2C, lambda c: c(pin.P0_26, pin.P0_27), {}, release),
        (busio.SPI, lambda c: c(pin.P0_01, MOSI=pin.P0_02), {}, release),
        (busio.UART, lambda c: c(pin.P0_01, pin.P0_02), {}, release),
        (digitalio.DigitalInOut, lambda c: c(pin.P1_00), {'switch_to_output': (True,),
                                                           'switch_to_input': ()}, release),
        (rotaryio.IncrementalEncoder, lambda c: c(board.ENC_A, board.ENC_B), {}, release),
        (storage.VfsFat, lambda c: c(ramdisk()), {
            'open': ('/f.txt', 'w'), 'remove': ('/none',), 'chdir': ('/',), 'ilistdir': lambda o: list(o.ilistdir()),
            'mkdir': ('/d',), 'rename': ('/a', '/b'), 'rmdir': ('/none',), 'stat': ('/',), 'statvfs': ('/',),
            'utime': ('/', (0, 0)), 'mount': (False, False), 'mkfs': lambda o: o.mkfs(ramdisk())}, None),
        (sdcardio.SDCard, lambda c: c(board.SPI(), board.SD_CS), {
            'readblocks': lambda o: (o.readblocks(0, b := bytearray(512)), b[510:])[1],
            'writeblocks': (5, bytes(512))}, release),
        (fourwire.FourWire, lambda c: c(board.SPI1(), command=board.TFT_DC, chip_select=board.TFT_CS),
         {'send': (0x2A, b'\x00\x01')}, release),
        (i2cdisplaybus.I2CDisplayBus, lambda c: c(board.I2C(), device_address=0x3C), {'send': (0xAF, b'')},
         release),
        (busdisplay.BusDisplay, lambda c: c(tft_bus(), b'\x29\x00', width=32, height=16, auto_refresh=False),
         {'refresh': (), 'fill_row': (0, bytearray(64)), 'show': (None,)}, release),
        (epaperdisplay.EPaperDisplay, lambda c: c(fourwire.FourWire(board.SPI1(), command=board.EPD_DC,
                                                                  chip_select=board.EPD_CS), EPD[0], EPD[1],
                                                  width=32, height=16, ram_width=32, ram_height=16,
                                                  busy_pin=board.EPD_BUSY, seconds_per_frame=0.1),
         {'show': (None,), 'update_refresh_mode': (EPD[0], 0.1)}, release),
        (framebufferio.FramebufferDisplay, lambda c: c(sharpdisplay.SharpMemoryFramebuffer(board.SPI1(), board.LCD_CS,
                                                                                          32, 16), auto_refresh=False),
         {'refresh': (), 'show': (None,), 'fill_row': (0, bytearray(4))}, release),
        (sharpdisplay.SharpMemoryFramebuffer, lambda c: c(board.SPI1(), board.LCD_CS, 32, 16), {
            'deinit': lambda o: (o.deinit(), sharpdisplay.SharpMemoryFramebuffer(board.SPI1(), board.LCD_CS, 8, 8).deinit())},
         release),
        (_bitmaptest.ChunkStream, lambda c: c(b'one two three', 4), {'read': (6,)}, None),
        (_memdisplay.MemoryDisplay, lambda c: c(8, 4), {
            'refresh': lambda o: (o.root_group.append(displayio.TileGrid(bitmap(), pixel_shader=palette())),
                                  o.refresh(), o.frame)[2]}, None),
        (i2c_device.I2CDevice, lambda c: c(board.I2C(), 0x48), {
            'readinto': lambda o: (o.__enter__(), o.readinto(b := bytearray(2)), o.__exit__(None, None, None), b)[3],
            'write': lambda o: (o.__enter__(), o.write(b'\x10\x01'), o.__exit__(None, None, None))[1:]},
         None),
        (spi_device.SPIDevice, lambda c: c(board.SPI(), digitalio.DigitalInOut(board.SPI_REC_CS)), {}, release),
    ]

    def shown(o, names):
        text = repr(o)
        for sub, base in names:
            text = text.replace(sub, base)
        # Addresses differ between any two objects.
        out, i = '', 0
        while i < len(text):
            if text.startswith('0x', i):
                out += '0x?'
                i += 2
                while i < len(text) and text[i] in '0123456789abcdef':
                    i += 1
            else:
                out += text[i]
                i += 1
        return out

    def outcome(cls, make, member, how, names, rel):
        o = None
        try:
            o = make(cls)
            if callable(how):
                r = how(o)
            else:
                a = getattr(o, member)
                r = a(*(how or ())) if callable(a) and not isinstance(a, type) else a
            r = shown(r, names)
        except Exception as e:
            r = '%s %s' % (type(e).__name__, shown(e, names))
        if o is not None and rel is not None:
            rel(o)
        displayio.release_displays()
        gc.collect()
        return r

    # A named-tuple type answers its fields only, so its instances have no count or index; a Python
    # class derived from one inherits them from tuple, as in CPython.
    NAMED_TUPLES = (bitmapfilter.ChannelMixer, bitmapfilter.ChannelMixerOffset, bitmapfilter.ChannelScale,
                    bitmapfilter.ChannelScaleOffset, fontio.Glyph, time.struct_time)

    compared, differ = 0, 0
    for base, make, calls, rel in TYPES:
        class Sub(base):
            pass
        names = (('Sub', base.__name__),)
        # Printed forms are not compared: a subclass of a type without a printer of its own prints
        # as an instance of its class, as in CPython.
        members = [m for m in dir(base) if not m.startswith('__') and
                   not (base in NAMED_TUPLES and m in ('count', 'index'))]
        for member in members:
            how = calls.get(member)
            want = outcome(base, make, member, how, (), rel)
            got = outcome(Sub, make, member, how, names, rel)
            compared += 1
            if got != want:
                differ += 1
                print('%s.%s: %s, base %s' % (base.__name__, member, got, want))
    print(compared, 'compared,', differ, 'differ')

    # Every subclassable type of the board's modules has its entry above.
    listed = [t for t, _, _, _ in TYPES]
    unlisted = []
    for name in MODULES:
        m = __import__(name)
        for part in name.split('.')[1:]:
            m = getattr(m, part)
        found = [(a, getattr(m, a)) for a in dir(m)]
        found += [(a + '.' + b, getattr(t, b)) for a, t in found if isinstance(t, type)
                  for b in dir(t) if b[:1].isupper()]
        for a, t in found:
            if not isinstance(t, type) or issubclass(t, BaseException) or t in listed:
                continue
            try:
                class Derived(t):
                    pass
            except TypeError:
                continue
            unlisted.append(name + '.' + a)
    print('unlisted:', sorted(set(unlisted)))

    # Subclass instances as arguments: 'same' where the routine takes an instance of a class
    # derived from its argument's type, 'refused' where it takes the type itself only.
    def appended(o):
        g = displayio.Group()
        g.append(o)
        return len(g), g[0] is o

    def tft_display(bus):
        return busdisplay.BusDisplay(bus, b'', width=8, height=8, auto_refresh=False)

    USES = [
        ('Group member', displayio.Group, lambda c: c(), appended, 'same'),
        ('Group member', displayio.TileGrid, lambda c: c(bitmap(), pixel_shader=palette()), appended, 'same'),
        ('Group member', vectorio.Circle, lambda c: c(pixel_shader=palette(), radius=2), appended, 'same'),
        ('root_group', displayio.Group, lambda c: c(x=3),
         lambda o: (lambda d: (setattr(d, 'root_group', o), d.root_group.x))(tft_display(tft_bus())), 'same'),
        ('frame buffer', sharpdisplay.SharpMemoryFramebuffer, lambda c: c(board.SPI1(), board.LCD_CS, 32, 16),
         lambda o: (lambda d: (d.width, d.height, d.refresh(), o.deinit()))(
             framebufferio.FramebufferDisplay(o, auto_refresh=False)), 'same'),
        ('json.load', io.BytesIO, lambda c: c(b'[1, 2]'), json.load, 'same'),
        ('print file', io.StringIO, lambda c: c(), lambda o: (print('x', file=o), o.getvalue())[1], 'same'),
        ('msgpack.pack stream', io.BytesIO, lambda c: c(), lambda o: (msgpack.pack([1], o), o.getvalue())[1], 'same'),
        ('GifWriter file', io.BytesIO, lambda c: c(),
         lambda o: (gifio.GifWriter(o, 2, 2, displayio.Colorspace.L8).deinit(), len(o.getvalue()))[1], 'same'),
        ('JpegDecoder.open stream', _bitmaptest.ChunkStream, lambda c: c(open('/a.jpg', 'rb').read(), 7),
         lambda o: jpegio.JpegDecoder().open(o), 'same'),
        ('buffer', array.array, lambda c: c('B', [1, 2, 3]), bytes, 'same'),
        ('Glyph bitmap', displayio.Bitmap, lambda c: c(4, 4, 2), lambda o: fontio.Glyph(o, 1, 2, 3, 4, 5, 6, 7).width,
         'same'),
        ('pixel_shader', displayio.Palette, lambda c: c(2),
         lambda o: displayio.TileGrid(bitmap(), pixel_shader=o).width, 'refused'),
        ('pixel_shader', displayio.ColorConverter, lambda c: c(),
         lambda o: displayio.TileGrid(bitmap(), pixel_shader=o).width, 'refused'),
        ('pixel_shader', tilepalettemapper.TilePaletteMapper, lambda c: c(palette(), 2),
         lambda o: displayio.TileGrid(bitmap(), pixel_shader=o).width, 'refused'),
        ('pixel_shader setter', tilepalettemapper.TilePaletteMapper, lambda c: c(palette(), 2),
         lambda o: (lambda g: (setattr(g, 'pixel_shader', o), g.pixel_shader))(
             displayio.TileGrid(bitmap(), pixel_shader=palette())), 'refused'),
        ('shape pixel_shader', displayio.Palette, lambda c: c(2),
         lambda o: vectorio.Circle(pixel_shader=o, radius=2).radius, 'refused'),
        ('TileGrid bitmap', displayio.Bitmap, lambda c: c(4, 4, 2),
         lambda o: displayio.TileGrid(o, pixel_shader=palette()).width, 'refused'),
        ('display bus', fourwire.FourWire, lambda c: c(board.SPI1(), command=board.TFT_DC, chip_select=board.TFT_CS),
         lambda o: tft_display(o).width, 'refused'),
        ('display bus', i2cdisplaybus.I2CDisplayBus, lambda c: c(board.I2C(), device_address=0x3C),
         lambda o: tft_display(o).width, 'refused'),
        ('chip_select', digitalio.DigitalInOut, lambda c: c(board.SPI_REC_CS),
         lambda o: type(spi_device.SPIDevice(board.SPI(), o)).__name__, 'refused'),
        ('bitmaptools', displayio.Bitmap, lambda c: c(4, 4, 2),
         lambda o: (bitmaptools.fill_region(o, 0, 0, 2, 2, 1), o[1, 1])[1], 'refused'),
        ('Terminal scroll area', displayio.TileGrid,
         lambda c: c(terminalio.FONT.bitmap, pixel_shader=palette(), width=8, height=2, tile_width=6, tile_height=12),
         lambda o: terminalio.Terminal(o, terminalio.FONT).write('hi'), 'refused'),
        ('ExtType', msgpack.ExtType, lambda c: c(5, b'x'),
         lambda o: (lambda b: (msgpack.pack(o, b), b.getvalue())[1])(io.BytesIO()), 'refused'),
    ]

    def used(cls, make, use):
        try:
            return 'ok %s' % shown(use(make(cls)), (('Sub', cls.__name__),))
        except Exception as e:
            return '%s %s' % (type(e).__name__, e)
        finally:
            displayio.release_displays()
            gc.collect()

    wrong = []
    for what, base, make, use, kind in USES:
        class Sub(base):
            pass
        want = used(base, make, use)
        got = used(Sub, make, use)
        refused = got.split()[0] in ('TypeError', 'ValueError')
        if not want.startswith('ok') or (got != want if kind == 'same' else not refused):
            wrong.append('%s of %s: %s, base %s' % (what, base.__name__, got, want))
    print('uses wrong:', wrong)

    class MyAES(aesio.AES):
        pass
    out = bytearray(16)
    MyAES(KEY).encrypt_into(PLAIN, out)
    print(out.hex(), MyAES(KEY, aesio.MODE_CTR, counter=b'\x00' * 16).mode)
"""


class SubclassTest(HardwareTest):
    def test_every_member_of_every_subclassable_type(self):
        from PIL import Image
        import io
        files = {}
        for name, fmt, mode in (("a.bmp", "BMP", "P"), ("a.gif", "GIF", "P"), ("a.jpg", "JPEG", "RGB")):
            im = Image.new(mode, (8, 8))
            for i in range(8):
                im.putpixel((i, i), 1 if mode == "P" else (200, 30, 60))
            b = io.BytesIO()
            im.save(b, fmt)
            files[name] = b.getvalue()
        files["fonts/"] = None
        with open(os.path.join(os.environ["TW_LVFONT_DIR"], "bpp1.lvfontbin"), "rb") as f:
            files["fonts/font.lvfontbin"] = f.read()
        sd = os.path.join(self.tmp, "card.img")
        import subprocess
        subprocess.run(["/usr/sbin/mkfs.fat", "-C", sd, "1024"], check=True, capture_output=True)
        got, log, status = self.run_programs("help('modules')\n", timeout=30)
        self.assertEqual(status, 0, log + got)
        modules = [name for line in got.splitlines()[:-1] for name in line.split()
                   if name not in ("__main__", "builtins")]
        self.assertIn("sharpdisplay", modules)
        program = "    MODULES = %r\n" % modules + PROGRAM
        got, log, status = self.run_programs(program, files=files, args=("--panel=tft:width=32,height=16",
                                                                          "--panel=epaper:width=32,height=16",
                                                                          "--panel=memlcd:width=32,height=16",
                                                                          "--sd-image=" + sd), timeout=120)
        self.assertEqual(status, 0, log + got)
        lines = got.split("\n")[:-1]
        self.assertEqual(lines[-1], "69c4e0d86a7b0430d8cdb78070b4c55a 6", got)
        self.assertEqual(lines[-2], "uses wrong: []", got)
        self.assertEqual(lines[-3], "unlisted: []", got)
        self.assertRegex(lines[-4], r"^\d+ compared, 0 differ$", got)
        print(lines[-4])


if __name__ == "__main__":
    main()
