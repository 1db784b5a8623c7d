"""Buffers of the board's modules used while Python code runs: a conversion (__float__, __index__)
or a Python block device's method grows, keeps or releases a buffer, a card or a writer the
routine holds. The routine must use what is there after the Python code ran: the freed storage is
filled with 0xee bytes and canaries at once, so a stale read shows as 0xee and a stale write as a
broken canary; a released object must raise, not be written through."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from boardtest import RAMDISK, HardwareTest, main  # noqa: E402

HELPERS = RAMDISK + """
    import board, busdisplay, displayio, epaperdisplay, fourwire, gifio, os, storage, testboard, _bleio
    KEEP = []
    def refill(n):
        KEEP[:] = [bytearray(b'\\xee' * n) for _ in range(24)] + [bytes(range(n % 250 + 5)) for _ in range(24)]
    def canaries():
        return '' if all(k == b'\\xee' * len(k) if isinstance(k, bytearray) else k == bytes(range(len(k)))
                         for k in KEEP) else ' (canary broken)'
    class Conv:
        # Answers v to a conversion, after running change once.
        def __init__(self, v, change):
            self.v, self.change = v, change
        def _run(self):
            if self.change:
                self.change()
                self.change = None
        def __float__(self):
            self._run()
            return float(self.v)
        def __index__(self):
            self._run()
            return self.v
        __int__ = __index__
    def emptied(b):
        # In place: an empty product frees the storage, so the growth that follows moves it.
        b *= 0
    def grow(b):
        def change():
            n = len(b)
            kept = bytes(b)
            emptied(b)
            b.extend(kept + bytes(3000))
            refill(n)
        return change
    def case(name, f):
        KEEP.clear()
        try:
            r = f()
        except Exception as e:
            r = '%s: %s' % (type(e).__name__, e)
        print('%s: %s%s' % (name, r, canaries()))

    # A RAM disk whose readblocks grows the bytearray it is given, or keeps it and writes to it later.
    class Growing(RAMDisk):
        def readblocks(self, n, buf):
            RAMDisk.readblocks(self, n, buf)
            buf.extend(b'\\xee' * 600)
    class Keeping(RAMDisk):
        kept = []
        def readblocks(self, n, buf):
            RAMDisk.readblocks(self, n, buf)
            self.kept.append(buf)
    # A RAM disk whose readblocks grows a target bytearray: the one file.readinto is filling.
    class GrowsTarget(RAMDisk):
        target = None
        def readblocks(self, n, buf):
            t = self.target
            if t is not None and len(t) < 4000:
                grow(t)()
            RAMDisk.readblocks(self, n, buf)
    def on_disk(cls, mount):
        disk = cls(128)
        storage.VfsFat.mkfs(disk)
        os.mkdir(mount)
        storage.mount(storage.VfsFat(disk), mount)
        with open(mount + '/f', 'wb') as f:
            f.write(bytes(range(256)) * 8)
        return disk
"""

PROGRAM = """
    def read_back(mount):
        with open(mount + '/f', 'rb') as f:
            return f.read() == bytes(range(256)) * 8
    case('readblocks grows its buffer', lambda: (on_disk(Growing, '/g'), read_back('/g'))[1])
    def kept():
        on_disk(Keeping, '/k')
        ok = read_back('/k')
        for b in Keeping.kept:
            b[0:4] = b'xxxx'
        return ok, read_back('/k')
    case('readblocks keeps its buffer', kept)
    def readinto_grows():
        disk = on_disk(GrowsTarget, '/t')
        target = bytearray(2048)
        with open('/t/f', 'rb') as f:
            disk.target = target
            n = f.readinto(target)
        disk.target = None
        return n, len(target)
    case('readinto target grown by the device', readinto_grows)

    def gif_closed():
        w = gifio.GifWriter('/x.gif', 2, 2, displayio.Colorspace.L8)
        w.add_frame(bytes(4), Conv(0.1, w.deinit))
    case('add_frame delay closes the writer', gif_closed)

    def card_released():
        sd = sdcardio.SDCard(board.SPI(), board.SD_CS)
        buf = bytearray(512)
        return sd.readblocks(Conv(0, sd.deinit), buf)
    import sdcardio
    case('readblocks start releases the card', card_released)

    displayio.release_displays()
    def tft_init_grows():
        bus = fourwire.FourWire(board.SPI1(), command=board.TFT_DC, chip_select=board.TFT_CS, reset=board.TFT_RESET)
        init = bytearray(b'\\x11\\x80\\x05\\x3a\\x01\\x55\\x29\\x00')
        d = busdisplay.BusDisplay(bus, init, width=64, height=48, auto_refresh=False, brightness=Conv(0.5, grow(init)))
        r = type(d).__name__
        displayio.release_displays()
        return r
    case('BusDisplay brightness grows the init sequence', tft_init_grows)
    def epaper_start_grows():
        bus = fourwire.FourWire(board.SPI1(), command=board.EPD_DC, chip_select=board.EPD_CS, reset=board.EPD_RESET)
        start = bytearray(b'\\x12\\x80\\x0a\\x44\\x01\\x00')
        d = epaperdisplay.EPaperDisplay(bus, start, b'\\x10\\x01\\x01', width=64, height=32, ram_width=64,
                                        ram_height=32, write_black_ram_command=0x24, refresh_display_command=0x20,
                                        refresh_time=Conv(1, grow(start)))
        r = type(d).__name__
        displayio.release_displays()
        return r
    case('EPaperDisplay refresh_time grows the start sequence', epaper_start_grows)

    def advertising_grows():
        data = bytearray(b'\\x02\\x01\\x06\\x03\\x03\\x0f\\x18')
        a = _bleio.adapter
        r = a.start_advertising(data, interval=Conv(0.1, grow(data)))
        a.stop_advertising()
        return r
    case('start_advertising interval grows the data', advertising_grows)

    def reply_grows():
        import digitalio
        reply = bytearray(b'\\x01\\x02\\x03\\x04')
        testboard.spi_recorder_reply(reply, Conv(0x55, grow(reply)))
        spi = board.SPI()
        rec_cs = digitalio.DigitalInOut(board.SPI_REC_CS)
        rec_cs.switch_to_output(False)
        got = bytearray(6)
        while not spi.try_lock():
            pass
        spi.readinto(got)
        rec_cs.value = True
        spi.unlock()
        return got
    case('spi_recorder_reply idle grows the reply', reply_grows)
"""

WANT = """\
    readblocks grows its buffer: True
    readblocks keeps its buffer: (True, True)
    readinto target grown by the device: (2048, 5048)
    add_frame delay closes the writer: ValueError: Object has been deinitialized and can no longer be used. Create a new object.
    readblocks start releases the card: ValueError: Object has been deinitialized and can no longer be used. Create a new object.
    BusDisplay brightness grows the init sequence: BusDisplay
    EPaperDisplay refresh_time grows the start sequence: EPaperDisplay
    start_advertising interval grows the data: NotImplementedError: 
    spi_recorder_reply idle grows the reply: bytearray(b'\\x01\\x02\\x03\\x04\\x00\\x00')
"""


class BuffersTest(HardwareTest):
    def test_buffers_changed_by_python_code(self):
        import os
        import subprocess
        image = os.path.join(self.tmp, "card.img")
        subprocess.run(["mkfs.fat", "-C", image, "2048"], check=True, capture_output=True, timeout=30)
        self.assertRuns((HELPERS, PROGRAM), WANT, args=("--panel=tft:width=64,height=48", "--panel=epaper:width=64,height=32", "--sd-image=" + image),
                        timeout=60)


if __name__ == "__main__":
    main()
