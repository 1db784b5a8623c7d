"""SD cards on the test board's firmware: sdcardio.SDCard(board.SPI(), board.SD_CS) over an image
file (--sd-image, --sd-kind), VfsFat on it mounted at /sd, files written from Python read back by
mtools and the image fsck-clean; a FAT32 card of 5 GiB (a sparse file) behind a partition table,
with blocks and files above 4 GiB; and each fault of the card, set through testboard.

    test_sdcard.py TEST_BOARD PRODUCTION_BOARD"""
import os
import struct
import subprocess
import sys
import textwrap

import drive
import fatdir

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_console import Board  # noqa: E402
from boardtest import TEST_BOARD, HardwareTest, first_boot, main, mtools  # noqa: E402

# fails(f) prints what f raised as "Type: message", or ok.
FAILS = "import board, os, sdcardio, storage, testboard\n" + drive.FAILS

BIG = b"".join(bytes([i]) * 1000 for i in range(40))


def fsck_clean(path):
    r = subprocess.run(["fsck.fat", "-n", path], capture_output=True, timeout=60)
    return r.returncode == 0, r.stdout.decode(errors="replace")


def copy_partition(image, out, offset):
    """The partition from byte offset on, as a sparse file of its own (only the data is copied)."""
    with open(image, "rb") as f, open(out, "wb") as g:
        end = os.fstat(f.fileno()).st_size
        g.truncate(end - offset)
        pos = offset
        while pos < end:
            try:
                data = os.lseek(f.fileno(), pos, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(f.fileno(), data, os.SEEK_HOLE)
            f.seek(data)
            g.seek(data - offset)
            g.write(f.read(hole - data))
            pos = hole


class SdCardTest(HardwareTest):
    def card(self, kib, *mkfs):
        """An image made by mkfs.fat over kib KiB, holding /from_host.txt."""
        path = os.path.join(self.tmp, "card.img")
        if os.path.exists(path):
            os.remove(path)
        subprocess.run(["mkfs.fat", *mkfs, "-C", path, str(kib)], check=True, capture_output=True, timeout=30)
        host = os.path.join(self.tmp, "from_host.txt")
        with open(host, "w") as f:
            f.write("written by mtools\n")
        mtools("mcopy", "-i", path, host, "::from_host.txt")
        return path

    def run_on_card(self, image, kind, *programs, timeout=60):
        got, log, status = self.run_programs(*programs, args=["--sd-image=" + image, "--sd-kind=" + kind],
                                             timeout=timeout)
        self.assertEqual(status, 0, got + log)
        return got

    def test_files_on_each_kind(self):
        for kind, version in (("v1", "v1"), ("v2", "v2"), ("sdhc", "v2")):
            with self.subTest(kind=kind):
                image = self.card(8192)
                got = self.run_on_card(image, kind, (FAILS, """
                    testboard.sd_knobs(acmd41_busy=True)
                    fails(lambda: sdcardio.SDCard(board.SPI(), board.SD_CS))
                    testboard.sd_knobs()
                    testboard.sd_power_cycle()
                    sd = sdcardio.SDCard(board.SPI(), board.SD_CS)
                    print(sd.count())
                    storage.mount(storage.VfsFat(sd), '/sd')
                    print(sorted(os.listdir('/sd')), open('/sd/from_host.txt').read().strip())
                    with open('/sd/hello.txt', 'w') as f:
                        f.write('hello from the card\\n')
                    os.mkdir('/sd/dir')
                    with open('/sd/dir/big.bin', 'wb') as f:
                        for i in range(40):
                            f.write(bytes([i]) * 1000)
                    with open('/sd/dir/big.bin', 'rb') as f:
                        f.seek(39000)
                        print(os.stat('/sd/dir/big.bin')[6], f.read(3))
                    storage.umount('/sd')
                    sd.deinit()
                """))
                self.assertEqual(got, "OSError: timeout waiting for %s card\n16384\n"
                                 "['from_host.txt'] written by mtools\n40000 b\"'''\"\n" % version)
                self.assertEqual(mtools("mtype", "-i", image, "::hello.txt"), b"hello from the card\n")
                self.assertEqual(mtools("mtype", "-i", image, "::dir/big.bin"), BIG)
                self.assertEqual(fsck_clean(image)[0], True, fsck_clean(image)[1])

    def test_fat32_card_over_4_gib_with_a_partition_table(self):
        image = os.path.join(self.tmp, "card.img")
        size, start = 5 << 30, 2048
        with open(image, "wb") as f:
            f.truncate(size)
            f.seek(446)
            f.write(struct.pack("<B3sB3sII", 0, bytes(3), 0x0C, bytes(3), start, size // 512 - start))
            f.seek(510)
            f.write(b"\x55\xaa")
        sectors = size // 512 - start
        subprocess.run(["mkfs.fat", "-F", "32", "--offset=%d" % start, "-h", str(start), "-n", "CARD", image,
                        str(sectors // 2)], check=True, capture_output=True, timeout=60)
        # The next free cluster the volume's information sector names: 4.5 GiB into the card, so
        # that the files written land above 4 GiB.
        part = start * 512
        with open(image, "r+b") as f:
            f.seek(part)
            boot = f.read(512)
            per_cluster = boot[13]
            reserved, fats = struct.unpack_from("<HB", boot, 14)
            total, fat_sectors = struct.unpack_from("<II", boot, 32)
            data = part + (reserved + fats * fat_sectors) * 512
            cluster = per_cluster * 512
            hint = 2 + ((9 << 29) - data) // cluster
            f.seek(part + 512 + 492)
            f.write(struct.pack("<I", hint))
        clusters = (total - reserved - fats * fat_sectors) // per_cluster
        got = self.run_on_card(image, "sdhc", (FAILS, """
            sd = sdcardio.SDCard(board.SPI(), board.SD_CS)
            n = sd.count()
            print(n)
            block = bytearray(512)
            for i in range(512):
                block[i] = (i * 7) & 255
            sd.writeblocks(n - 1, block)
            back = bytearray(512)
            sd.readblocks(n - 1, back)
            print(back == block)
            fails(lambda: sd.readblocks(n, back))
            vfs = storage.VfsFat(sd)
            storage.mount(vfs, '/sd')
            print(vfs.label, os.statvfs('/sd')[:3])
            with open('/sd/high.bin', 'wb') as f:
                for i in range(40):
                    f.write(bytes([i]) * 1000)
            os.mkdir('/sd/dir')
            with open('/sd/dir/note.txt', 'w') as f:
                f.write('above four gibibytes\\n')
            storage.umount('/sd')
        """))
        self.assertEqual(got, "%d\nTrue\nOSError: [Errno 5] Input/output error\nCARD (%d, %d, %d)\n" % (
            size // 512, cluster, cluster, clusters))
        with open(image, "rb") as f:
            f.seek(size - 512)
            self.assertEqual(f.read(512), bytes((i * 7) & 255 for i in range(512)))
            f.seek(data + (hint + 1 - 2) * cluster)
            self.assertEqual(f.read(len(BIG)), BIG, "high.bin starts after the free cluster named")
        rc = os.path.join(self.tmp, "mtoolsrc")
        with open(rc, "w") as f:
            f.write('drive s: file="%s" partition=1\n' % image)
        os.environ["MTOOLSRC"] = rc
        try:
            self.assertEqual(mtools("mtype", "s:/high.bin"), BIG)
            self.assertEqual(mtools("mtype", "s:/dir/note.txt"), b"above four gibibytes\n")
        finally:
            del os.environ["MTOOLSRC"]
        alone = os.path.join(self.tmp, "partition.img")
        copy_partition(image, alone, part)
        clean, report = fsck_clean(alone)
        self.assertTrue(clean, report)

    def test_each_fault_of_the_card(self):
        image = self.card(8192)
        got = self.run_on_card(image, "sdhc", (FAILS, """
            spi = board.SPI()
            def card(**faults):
                testboard.sd_knobs(**faults)
                testboard.sd_power_cycle()
                return sdcardio.SDCard(spi, board.SD_CS)
            fails(lambda: card(no_card=True))
            fails(lambda: card(acmd41_busy=True))
            sd = card()
            testboard.sd_knobs(error_token=True)
            fails(lambda: sd.readblocks(1, bytearray(512)))
            testboard.sd_knobs(reject_block=True)
            fails(lambda: sd.writeblocks(1, bytearray(512)))
            testboard.sd_knobs(write_busy_bytes=100)
            fails(lambda: sd.writeblocks(1, bytearray(1024)))
            sd = card(write_busy_bytes=2000000)
            fails(lambda: sd.writeblocks(1, bytearray(512)))
            sd = card(stuck_cmd12=True)
            fails(lambda: sd.readblocks(1, bytearray(1024)))
            print(testboard.sd_commands(12) > 0)
            fails(lambda: testboard.sd_knobs(write_busy_bytes=-1))
            # A write the card refuses leaves the volume as it was at the last sync.
            storage.mount(storage.VfsFat(card()), '/sd')
            with open('/sd/first.txt', 'w') as f:
                f.write('kept')
            os.sync()
            testboard.sd_knobs(reject_block=True)
            def second():
                with open('/sd/second.txt', 'w') as f:
                    f.write('x' * 5000)
            fails(second)
        """))
        self.assertEqual(got, "OSError: no SD card\nOSError: timeout waiting for v2 card\n"
                         + "OSError: [Errno 5] Input/output error\n" * 2 + "ok\n"
                         + "OSError: [Errno 5] Input/output error\nOSError: [Errno 110] ETIMEDOUT\nTrue\n"
                         "ValueError: write_busy_bytes must be >= 0\nOSError: [Errno 5] Input/output error\n")
        self.assertEqual(fsck_clean(image)[0], True, fsck_clean(image)[1])
        self.assertEqual(mtools("mtype", "-i", image, "::first.txt"), b"kept")

    def test_damaged_chains(self):
        """A chain that loops, or a size no chain can hold: reads, seeks and directory walks give
        EIO and a failed seek keeps the position."""
        image = self.card(8192, "-s", "1")
        host = os.path.join(self.tmp, "data.bin")
        with open(host, "wb") as f:
            f.write(BIG[:3000])
        for name in ("loop.bin", "huge.bin"):
            mtools("mcopy", "-i", image, host, "::" + name)
        vol = fatdir.Volume(image)
        first, at = vol.find("LOOP    BIN")
        vol.set_link(vol.chain(first)[-1], first)
        vol.set_size(at, 1 << 20)
        vol.set_size(vol.find("HUGE    BIN")[1], 0xFFFFFFFF)
        vol.save()
        fat32 = os.path.join(self.tmp, "fat32.img")
        subprocess.run(["mkfs.fat", "-F", "32", "-s", "1", "-C", fat32, str(40 * 1024)], check=True,
                       capture_output=True, timeout=30)
        vol = fatdir.Volume(fat32)
        vol.set_link(vol.root_cluster, vol.root_cluster)
        vol.save()
        files = self.run_on_card(image, "sdhc", (FAILS, """
            storage.mount(storage.VfsFat(sdcardio.SDCard(board.SPI(), board.SD_CS)), '/sd')
            for name, mode in (('loop.bin', 'rb'), ('loop.bin', 'r+b'), ('huge.bin', 'rb')):
                with open('/sd/' + name, mode) as f:
                    print(f.tell(), f.seek(0, 1))
                    fails(lambda: f.seek(100))
                    fails(lambda: f.seek(600000))
                    print(f.tell())
            # Appending needs the end, which the chain never reaches.
            fails(lambda: open('/sd/huge.bin', 'ab'))
        """))
        root = self.run_on_card(fat32, "sdhc", (FAILS, """
            storage.mount(storage.VfsFat(sdcardio.SDCard(board.SPI(), board.SD_CS)), '/sd')
            n = 0
            def create():
                global n
                while True:
                    with open('/sd/f%d.txt' % n, 'w') as f:
                        f.write('x')
                    n += 1
            fails(create)
            print(n)
            fails(lambda: os.listdir('/sd'))
            fails(lambda: os.stat('/sd/none.txt'))
        """))
        eio = "OSError: [Errno 5] Input/output error\n"
        # Read only, the damage shows at the open; read and write, at the seek past it.
        read_only = "0 0\n" + eio * 2 + "0\n"
        self.assertEqual(files, read_only + "0 0\nok\n" + eio + "100\n" + read_only + eio[:-1] + ": /huge.bin\n")
        self.assertEqual(root, eio[:-1] + ": /f16.txt\n16\n" + eio * 2)

    def test_a_dropped_file_reaches_the_card(self):
        # The collection that finds the file closes it once it is over (its close waits on the
        # card's transfers, which a collection cannot).
        image = self.card(8192)
        got = self.run_on_card(image, "sdhc", """
            import board, gc, os, sdcardio, storage
            storage.mount(storage.VfsFat(sdcardio.SDCard(board.SPI(), board.SD_CS)), '/sd')
            def write():
                f = open('/sd/log.txt', 'w')
                f.write('kept line\\n')
            write()
            gc.collect()
            print(os.stat('/sd/log.txt')[6], repr(open('/sd/log.txt').read()))
        """)
        self.assertEqual(got, "10 'kept line\\n'\n")
        self.assertEqual(mtools("mtype", "-i", image, "::log.txt"), b"kept line\n")

    def test_a_file_left_open_when_a_run_ends(self):
        # Each run mounts the card, reads what the run before left in a file it never closed, and
        # leaves one of its own open: at a normal end, an exception, a reload, then CTRL-C and
        # CTRL-D from the REPL. Every file is whole on the card afterwards, and the card is clean.
        image = self.card(8192)
        mount = """
            import board, os, sdcardio, storage, supervisor
            sd = sdcardio.SDCard(board.SPI(), board.SD_CS)
            storage.mount(storage.VfsFat(sd), '/sd')
            def left(name):
                try:
                    return open('/sd/' + name).read().strip()
                except OSError as e:
                    return 'OSError %d' % e.errno
            def leave(name):
                f = open('/sd/' + name, 'w')
                f.write(name + ' ' + 'x' * 600 + '\\n')
                return f
        """
        got = self.run_on_card(image, "sdhc", (mount, "held = leave('end.txt')\n"),
                               (mount, "print(left('end.txt')[:7])\nheld = leave('error.txt')\nraise ValueError\n"),
                               (mount, "print(left('error.txt')[:9])\nheld = leave('reload.txt')\nsupervisor.reload()\n"),
                               (mount, "print(left('reload.txt')[:10])\n"))
        self.assertEqual([line for line in got.split("\n") if line.endswith(".txt")],
                         ["end.txt", "error.txt", "reload.txt"], got)
        self.assertNotIn("OSError", got)
        for name in ("end.txt", "error.txt", "reload.txt"):
            self.assertEqual(mtools("mtype", "-i", image, "::" + name), (name + " " + "x" * 600 + "\n").encode())
        # At the REPL: a program stopped by CTRL-C, then a line typed at the prompt, then CTRL-D.
        drive_image = first_boot(TEST_BOARD, os.path.join(self.tmp, "repl.bin"), cwd=self.tmp)
        drive_image.put_files({"code.py": textwrap.dedent(mount) + "held = leave('interrupted.txt')\n"
                               "import time\nprint('waiting')\nwhile True:\n    time.sleep(0.01)\n"})
        flash = drive_image.path
        with Board([TEST_BOARD, "--no-rt", "--vm-runs=3", "--flash=" + flash, "--sd-image=" + image],
                   console="pipe", timeout=60, cwd=self.tmp) as b:
            b.read_until("waiting")
            b.send("\x03")
            b.read_until("Press any key to enter the REPL")
            b.send(" ")
            b.read_until(">>> ")
            # Paste mode takes the set-up as it stands.
            b.send("\x05")
            b.read_until("=== ")
            b.send(textwrap.dedent(mount).strip().replace("\n", "\r") + "\r\x04")
            b.read_until(">>> ")
            b.send("print(left('interrupted.txt')[:15]); held = leave('repl.txt')\r")
            b.read_until(">>> ")
            b.send("\x04")
            self.assertEqual(b.wait(), 0)
            console = b.output.decode(errors="replace")
        self.assertIn("interrupted.txt\r\n", console)
        self.assertNotIn("Errno", console)
        for name in ("interrupted.txt", "repl.txt"):
            self.assertEqual(mtools("mtype", "-i", image, "::" + name), (name + " " + "x" * 600 + "\n").encode())
        clean, report = fsck_clean(image)
        self.assertTrue(clean, report)

    def test_without_an_image(self):
        got, log, status = self.run_programs((FAILS, """
            fails(lambda: sdcardio.SDCard(board.SPI(), board.SD_CS))
            fails(lambda: testboard.sd_knobs(no_card=True))
            fails(testboard.sd_power_cycle)
            fails(lambda: testboard.sd_commands(0))
        """))
        self.assertEqual((got, status), ("OSError: no SD card\n" + "RuntimeError: no SD card image (--sd-image)\n" * 3,
                                         0), log)


if __name__ == "__main__":
    main()
