# Reads what mtools does not show: the raw directory entries (with seconds) and the volume id of a
# FAT volume at offset 0 of an image; and damages one on purpose (a chain link, a size).
import struct


class Volume:
    def __init__(self, path):
        self.path = path
        with open(path, 'rb') as f:
            self.data = bytearray(f.read())
        b = self.data
        self.bps, self.spc, self.reserved, self.nfats, self.nroot = struct.unpack_from('<HBHBH', b, 11)
        self.fatsz = struct.unpack_from('<H', b, 22)[0]
        self.fat32 = self.fatsz == 0
        if self.fat32:
            self.fatsz, _, _, self.root_cluster = struct.unpack_from('<IHHI', b, 36)
            self.volume_id = struct.unpack_from('<I', b, 67)[0]
        else:
            self.root_cluster = 0
            self.volume_id = struct.unpack_from('<I', b, 39)[0]
        self.root = (self.reserved + self.nfats * self.fatsz) * self.bps
        self.data_start = self.root + self.nroot * 32
        total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
        clusters = (total * self.bps - self.data_start) // (self.spc * self.bps)
        self.bits = 32 if self.fat32 else 12 if clusters < 4085 else 16
        self.end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.bits]

    def link(self, cluster, fat=0):
        off = (self.reserved + fat * self.fatsz) * self.bps
        if self.bits == 12:
            v = struct.unpack_from('<H', self.data, off + cluster * 3 // 2)[0]
            return v >> 4 if cluster & 1 else v & 0xFFF
        if self.bits == 16:
            return struct.unpack_from('<H', self.data, off + cluster * 2)[0]
        return struct.unpack_from('<I', self.data, off + cluster * 4)[0] & 0x0FFFFFFF

    def set_link(self, cluster, value):
        """Sets the link of cluster in every FAT copy (in memory; save() writes the image)."""
        for fat in range(self.nfats):
            off = (self.reserved + fat * self.fatsz) * self.bps
            if self.bits == 12:
                at = off + cluster * 3 // 2
                v = struct.unpack_from('<H', self.data, at)[0]
                v = (v & 0x000F) | (value << 4) if cluster & 1 else (v & 0xF000) | value
                struct.pack_into('<H', self.data, at, v)
            elif self.bits == 16:
                struct.pack_into('<H', self.data, off + cluster * 2, value)
            else:
                struct.pack_into('<I', self.data, off + cluster * 4, value)

    def chain(self, cluster):
        out = []
        while 2 <= cluster < self.end and cluster not in out:
            out.append(cluster)
            cluster = self.link(cluster)
        return out

    def cluster_at(self, cluster):
        return self.data_start + (cluster - 2) * self.spc * self.bps

    def first_cluster(self, e):
        return struct.unpack_from('<H', e, 26)[0] | (struct.unpack_from('<H', e, 20)[0] << 16 if self.fat32 else 0)

    def entries(self, cluster=0):
        """(short name, attribute, first cluster, size, date, time) of every entry but LFN parts."""
        for _, e in self.raw_entries(cluster):
            ctime, cdate = struct.unpack_from('<HH', e, 14)
            mtime, mdate = struct.unpack_from('<HH', e, 22)
            yield e[:11].decode('latin-1'), e[11], self.first_cluster(e), struct.unpack_from('<I', e, 28)[0], \
                (cdate, ctime), (mdate, mtime)

    def raw_entries(self, cluster=0):
        """(offset in the image, 32 bytes) of every entry but LFN parts, up to the end mark."""
        if cluster == 0 and not self.fat32:
            places = range(self.root, self.data_start, 32)
        else:
            places = [self.cluster_at(c) + i for c in self.chain(cluster or self.root_cluster)
                      for i in range(0, self.spc * self.bps, 32)]
        for at in places:
            e = bytes(self.data[at:at + 32])
            if e[0] == 0:
                break
            if e[0] != 0xE5 and e[11] != 0x0F:
                yield at, e

    def find(self, name, cluster=0):
        """(first cluster, offset in the image) of the entry with this short name in a directory."""
        for at, e in self.raw_entries(cluster):
            if e[:11].decode('latin-1') == name:
                return self.first_cluster(e), at
        raise KeyError(name)

    def set_size(self, at, size):
        struct.pack_into('<I', self.data, at + 28, size)

    def save(self):
        with open(self.path, 'r+b') as f:
            f.write(self.data)


def stamp(date, time):
    return '%04d-%02d-%02d %02d:%02d:%02d' % (1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11,
                                              (time >> 5) & 63, 2 * (time & 31))
