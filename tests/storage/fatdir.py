# Reads what mtools does not show: the raw directory entries (with seconds) and the volume id of a
# FAT12/16 volume at offset 0 of a flash file.
import struct


class Volume:
    def __init__(self, path):
        with open(path, 'rb') as f:
            self.data = f.read()
        b = self.data
        self.bps, self.spc, self.reserved, self.nfats, self.nroot = struct.unpack_from('<HBHBH', b, 11)
        self.fatsz = struct.unpack_from('<H', b, 22)[0]
        self.volume_id = struct.unpack_from('<I', b, 39)[0]
        self.root = (self.reserved + self.nfats * self.fatsz) * self.bps
        self.data_start = self.root + self.nroot * 32

    def fat12(self, cluster):
        off = self.reserved * self.bps + cluster * 3 // 2
        v = struct.unpack_from('<H', self.data, off)[0]
        return v >> 4 if cluster & 1 else v & 0xFFF

    def dir_bytes(self, cluster):
        if cluster == 0:
            return self.data[self.root:self.data_start]
        out = b''
        while 2 <= cluster < 0xFF8:
            at = self.data_start + (cluster - 2) * self.spc * self.bps
            out += self.data[at:at + self.spc * self.bps]
            cluster = self.fat12(cluster)
        return out

    def entries(self, cluster=0):
        """(short name, attribute, first cluster, size, date, time) of every entry but LFN parts."""
        raw = self.dir_bytes(cluster)
        for i in range(0, len(raw), 32):
            e = raw[i:i + 32]
            if e[0] == 0:
                break
            if e[0] == 0xE5 or e[11] == 0x0F:
                continue
            name = e[:11].decode('latin-1')
            ctime, cdate = struct.unpack_from('<HH', e, 14)
            mtime, mdate = struct.unpack_from('<HH', e, 22)
            yield name, e[11], struct.unpack_from('<H', e, 26)[0], struct.unpack_from('<I', e, 28)[0], \
                (cdate, ctime), (mdate, mtime)


def stamp(date, time):
    return '%04d-%02d-%02d %02d:%02d:%02d' % (1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11,
                                              (time >> 5) & 63, 2 * (time & 31))
