"""OnDiskBitmap on the test board's firmware over real files: the BMP files of bmp_oracle.py, put on
the drive with mtools, are opened by path and as open binary files, drawn on a 32-bit memory
display and held against Pillow's reading of them; the refused variants give their messages, and a
file the program closes or the collector meets behaves as it must.

    test_bmp_board.py TEST_BOARD PRODUCTION_BOARD

Exit 77 when Pillow is missing."""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import bmp_oracle  # noqa: E402  (exits 77 without Pillow)
from boardtest import ATTEMPT, RAMDISK, HardwareTest, main  # noqa: E402

# dump(source) prints what bmp_dump prints: "ok W H palette|converter [COLOURS] / VALUES" or
# "refused TYPE: MESSAGE". The values come from the frame of a 32-bit display: an indexed image is
# drawn through a palette whose colours are the indices, a direct one through its own converter.
DUMP = """
    import displayio, gc, struct, _memdisplay
    def draw(bitmap, shader):
        d = _memdisplay.MemoryDisplay(bitmap.width, bitmap.height, color_depth=32)
        g = displayio.Group()
        g.append(displayio.TileGrid(bitmap, pixel_shader=shader))
        d.root_group = g
        d.refresh()
        return struct.unpack('<%dI' % (bitmap.width * bitmap.height), d.frame)
    def dump(source):
        try:
            b = displayio.OnDiskBitmap(source)
        except Exception as e:
            print('refused %s: %s' % (type(e).__name__, e))
            return
        gc.collect()
        shader = b.pixel_shader
        words = ['ok', b.width, b.height]
        if type(shader) is displayio.Palette:
            words += ['palette'] + [shader[i] for i in range(len(shader))]
            shader = displayio.Palette(len(shader))
            for i in range(len(shader)):
                shader[i] = i
        else:
            words.append('converter')
        print(' '.join(str(w) for w in words + ['/'] + list(draw(b, shader))))
"""


def refusals():
    """(name, file bytes, the line dump prints) for the variants OnDiskBitmap refuses."""
    good = bytearray(bmp_oracle.bmp(2, 2, 8, [[0, 1], [1, 0]], table=list(range(256))))
    cases = []

    def variant(name, message, **fields):
        data = bytearray(good)
        for at, (fmt, value) in fields.items():
            struct.pack_into(fmt, data, int(at[1:]), value)
        cases.append((name, bytes(data), "refused ValueError: " + message))

    variant("signature", "Invalid file", o0=("<2s", b"BA"))
    variant("header12", "Only Windows format, uncompressed BMP supported: given header size is 12", o14=("<I", 12))
    variant("header64", "Only Windows format, uncompressed BMP supported: given header size is 64", o14=("<I", 64))
    variant("rle8", "RLE-compressed BMP not supported", o30=("<I", 1))
    variant("bits0", "Invalid file", o28=("<H", 0))
    variant("bits12", "Invalid file", o28=("<H", 12))
    variant("colours20000", "Invalid file", o46=("<I", 20000))
    cases.append(("short", bytes(good[:20]), "refused ValueError: Invalid file"))
    cases.append(("no_table", bytes(good[:54 + 100]), "refused ValueError: Unable to read color palette data"))
    return cases


class OnDiskBitmapBoardTest(HardwareTest):
    def test_files_read_as_pillow_reads_them(self):
        out = os.path.join(self.tmp, "bmp")
        os.makedirs(out)
        rng = random.Random(7)
        paths = bmp_oracle.pillow_files(rng, out) + bmp_oracle.struct_files(rng, out)
        files = {}
        for p in paths:
            with open(p, "rb") as f:
                files["bmp/" + os.path.basename(p)] = f.read()
        calls = []
        for i, p in enumerate(paths):
            name = "/bmp/" + os.path.basename(p)
            # Every other file as an open binary file, the rest by path.
            calls.append("dump(open(%r, 'rb'))\n" % name if i % 2 else "dump(%r)\n" % name)
        got, log, status = self.run_programs((DUMP, *calls), files=files, timeout=60)
        lines = got.splitlines()
        self.assertEqual((len(lines), status), (len(paths), 0), got + log)
        faults = []
        for path, line in zip(paths, lines):
            faults += bmp_oracle.check(path, line)
        self.assertEqual(faults, [])

    def test_refusals_and_file_handling(self):
        cases = refusals()
        files = {"bad/%s.bmp" % name: data for name, data, _ in cases}
        files["rgb.bmp"] = bmp_oracle.bmp(3, 2, 24, [[0x102030, 0x405060, 0x708090], [1, 2, 3]])
        files["mono.bmp"] = bmp_oracle.bmp(2, 1, 1, [[0, 1]], table=[0, 0xFFFFFFFF])
        program = (DUMP, ATTEMPT, "".join("dump('/bad/%s.bmp')\n" % name for name, _, _ in cases), """
            dump(open('/rgb.bmp'))
            # Table entries keep their fourth byte.
            print(list(displayio.OnDiskBitmap('/mono.bmp').pixel_shader))
            dump(b'BM')
            dump(None)
            attempt(lambda: displayio.OnDiskBitmap('/missing.bmp'))
            attempt(lambda: displayio.OnDiskBitmap('/lib'))
            attempt(lambda: displayio.OnDiskBitmap())
            # A file the program closes reads as zeros; one whose volume was unmounted keeps that
            # volume alive (unmounting changes nothing of it) and still reads its pixels.
            f = open('/rgb.bmp', 'rb')
            b = displayio.OnDiskBitmap(f)
            print(draw(b, b.pixel_shader))
            f.close()
            print(draw(b, b.pixel_shader))
        """, RAMDISK, """
            import storage
            disk = RAMDisk(128)
            storage.VfsFat.mkfs(disk)
            storage.mount(storage.VfsFat(disk), '/sd')
            with open('/rgb.bmp', 'rb') as src, open('/sd/rgb.bmp', 'wb') as dst:
                dst.write(src.read())
            b = displayio.OnDiskBitmap('/sd/rgb.bmp')
            print(draw(b, b.pixel_shader))
            storage.umount('/sd')
            disk = None
            gc.collect()
            junk = [bytearray(600) for i in range(100)]
            print(draw(b, b.pixel_shader))
        """)
        byte_mode = "refused TypeError: file must be a file opened in byte mode"
        want = [line for _, _, line in cases] + [byte_mode, "[0, 4294967295]", byte_mode, byte_mode] + [
            "OSError 2", "OSError 2", "TypeError function takes 1 positional arguments but 0 were given"] + [
            "(1056816, 4214880, 7372944, 1, 2, 3)", "(0, 0, 0, 0, 0, 0)"] + [
            "(1056816, 4214880, 7372944, 1, 2, 3)"] * 2
        got, log, status = self.run_programs(program, files=files)
        self.assertEqual((got.splitlines(), status), (want, 0), log)


if __name__ == "__main__":
    main()
