// Formatting: FAT12, FAT16 and FAT32 volumes, bare, behind a new MBR, or inside an existing
// partition entry.
#include "lib/fatfs/ff_impl.h"

using namespace ff;

namespace {

// A FAT volume's type follows from its cluster count, so a count outside its type's range would be
// read back as another type. The FAT12 and FAT16 limits are one past the highest count allowed,
// hence the "- 1" in the checks below: FAT12 ends at 0xFF4 = 4084 clusters, FAT16 at 0xFFF4 =
// 65524.
constexpr DWORD MAX_FAT12 = 0xFF5;
constexpr DWORD MAX_FAT16 = 0xFFF5;
constexpr DWORD MAX_FAT32 = 0x0FFFFFF5;
constexpr UINT N_FATS = 2;
constexpr UINT N_ROOTDIR = 512;

// Fills n sectors from sect with the buffer's first sector repeated (the buffer holds bsz sectors).
FRESULT fill_sectors(FATFS *fs, BYTE *buf, UINT bsz, LBA_t sect, DWORD n) {
    // The pattern is copied through the whole buffer once so that the loop below can write up to
    // bsz sectors per call: with bsz 8 and n 20 the writes are 8, 8 and 4 sectors. With n 0
    // nothing is written.
    for (UINT i = 1; i < bsz; i++) {
        std::memcpy(buf + i * SS, buf, SS);
    }
    while (n) {
        UINT cnt = n > bsz ? bsz : (UINT)n;
        if (disk_write(fs->drv, buf, sect, cnt) != RES_OK) {
            return FR_DISK_ERR;
        }
        sect += cnt;
        n -= cnt;
    }
    return FR_OK;
}

// Packs a sector number into the three-byte head, sector, cylinder form of a partition entry,
// assuming 255 heads and 63 sectors per track. Sector 2048 becomes cylinder 0, head 32, sector 33,
// as sectors count from 1. Bits 8 and 9 of the cylinder travel in the top two bits of the sector
// byte.
void chs(BYTE *p, LBA_t lba) {
    DWORD cyl = lba / (255 * 63), tmp = lba % (255 * 63);
    // Ten bits hold cylinders up to 1023. Past that a fixed filler is stored, and the 32-bit start
    // and length in the same entry carry the real position.
    if (cyl > 1023) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    p[0] = (BYTE)(tmp / 63);
    p[1] = (BYTE)((tmp % 63 + 1) | ((cyl >> 2) & 0xC0));
    p[2] = (BYTE)cyl;
}

}  // namespace

// Settles the whole layout before the first write, so refusals for parameters or size leave the
// medium as it was. A failure after that leaves a half-made volume. au is the cluster size in
// bytes, 0 to have one chosen; work is scratch space of len bytes, and a larger one means fewer
// disk calls.
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    if (!work || len < SS) {
        return FR_NOT_ENOUGH_CORE;
    }
    // The old mount state goes first, even if formatting then fails: a changed window still
    // waiting to be written would otherwise land on the new volume.
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    DSTATUS st = STA_NOINIT;
    if (disk_ioctl(fs->drv, IOCTL_INIT, &st) != RES_OK || (st & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    if (st & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    if (!(opt & FM_ANY)) {
        opt |= FM_ANY;
    }
    if (!(opt & (FM_FAT | FM_FAT32))) {
        return FR_INVALID_PARAMETER;  // exFAT volumes are not made here
    }
    // A cluster must be a power of two from 1 to 128 sectors, which also lets the count fit the
    // boot sector's single byte.
    if (au && (au < SS || (au & (au - 1)) || au > 128 * SS)) {
        return FR_INVALID_PARAMETER;
    }
    BYTE *buf = (BYTE *)work;
    UINT bsz = len / SS;
    DWORD sz_blk = 1;
    // The block size serves only to align the data area, so a missing or odd answer falls back to
    // 1, meaning no alignment. The cap of 32768 keeps the padded reserved count within its 16-bit
    // field.
    if (disk_ioctl(fs->drv, GET_BLOCK_SIZE, &sz_blk) != RES_OK || !sz_blk || sz_blk > 32768 ||
        (sz_blk & (sz_blk - 1))) {
        sz_blk = 1;
    }
    DWORD sz_drv = 0;
    if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) {
        return FR_DISK_ERR;
    }
    LBA_t b_vol;
    DWORD sz_vol;
    if (fs->part) {
        if (fs->part > 4) {
            return FR_INVALID_PARAMETER;
        }
        if (disk_read(fs->drv, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const BYTE *pte = buf + 446 + (fs->part - 1) * 16;
        if (ld16(buf + 510) != 0xAA55 || !pte[4]) {
            return FR_MKFS_ABORTED;
        }
        b_vol = ld32(pte + 8);
        sz_vol = ld32(pte + 12);
        // The sum is taken in 64 bits because start and length are both 32-bit values from the
        // disk and could wrap to a small number.
        if (!b_vol || (QWORD)b_vol + sz_vol > sz_drv) {
            return FR_MKFS_ABORTED;
        }
    } else {
        b_vol = (opt & FM_SFD) ? 0 : (sz_drv >= 131072 ? 2048 : 63);
        if (sz_drv <= b_vol) {
            return FR_MKFS_ABORTED;
        }
        sz_vol = sz_drv - b_vol;
    }
    if (sz_vol < 128) {
        return FR_MKFS_ABORTED;
    }

    // FAT32 is the first choice when it is the sole type allowed, or from 0x100000 sectors up when
    // both are. The loop may still turn FAT16 into FAT12 or FAT32.
    BYTE fsty = ((opt & FM_FAT32) && (!(opt & FM_FAT) || sz_vol >= 0x100000)) ? FS_FAT32 : FS_FAT16;
    DWORD pau = 0, n_clst = 0, sz_fat = 0, sz_rsv = 0, sz_dir = 0;
    LBA_t b_fat = 0, b_data = 0;
    // Cluster size, FAT size and type depend on one another, so each pass lays out the volume from
    // scratch and either accepts it or changes au or fsty and starts again. The count of passes
    // bounds the search.
    for (UINT tries = 0;; tries++) {
        if (tries > 32) {
            return FR_MKFS_ABORTED;
        }
        pau = au / SS;
        if (fsty == FS_FAT32) {
            if (!pau) {
                static constexpr WORD cst32[] = {1, 2, 4, 8, 16, 32, 0};  // 64 MiB steps
                DWORD n = sz_vol / 0x20000;
                pau = 1;
                // Doubles the cluster for each threshold reached: 0x200000 sectors give n = 16,
                // which passes 1, 2, 4, 8 and 16, so pau ends at 32 sectors.
                for (UINT i = 0; cst32[i] && cst32[i] <= n; i++) {
                    pau <<= 1;
                }
            }
            // This first count ignores the space taken by the reserved area and the FATs, so it is
            // on the high side and the FAT sized from it has room for the final count. The extra 8
            // bytes are entries 0 and 1, which stand for no cluster.
            n_clst = sz_vol / pau;
            sz_fat = (n_clst * 4 + 8 + SS - 1) / SS;
            sz_rsv = 32;
            sz_dir = 0;
        } else {
            if (!pau) {
                static constexpr WORD cst[] = {1, 4, 16, 64, 256, 512, 0};  // 2 MiB steps
                DWORD n = sz_vol / 0x1000;
                pau = 1;
                // The same doubling with wider steps: 0x10000 sectors give n = 16, which passes 1,
                // 4 and 16, so pau is 8 sectors.
                for (UINT i = 0; cst[i] && cst[i] <= n; i++) {
                    pau <<= 1;
                }
            }
            n_clst = sz_vol / pau;
            DWORD n;
            if (n_clst > MAX_FAT12 && fsty != FS_FAT12) {
                n = n_clst * 2 + 4;
            } else {
                fsty = FS_FAT12;
                n = (n_clst * 3 + 1) / 2 + 3;
            }
            sz_fat = (n + SS - 1) / SS;
            sz_rsv = 1;
            sz_dir = N_ROOTDIR * 32 / SS;
        }
        b_fat = b_vol + sz_rsv;
        b_data = b_fat + sz_fat * N_FATS + sz_dir;
        // Sectors needed to bring the data area up to the next multiple of the block size, counted
        // from the start of the drive; the mask works because sz_blk is a power of two.
        DWORD pad = (DWORD)(((b_data + sz_blk - 1) & ~(LBA_t)(sz_blk - 1)) - b_data);
        if (fsty == FS_FAT32) {
            sz_rsv += pad;
            b_fat += pad;
        } else {
            // FAT12 and FAT16 absorb the padding in the FATs, which must stay equal in length, so
            // an odd sector goes to the reserved area. A pad of 7 gives one more reserved sector
            // and 3 more to each FAT.
            if (pad % N_FATS) {
                pad--;
                sz_rsv++;
                b_fat++;
            }
            sz_fat += pad / N_FATS;
        }
        b_data = b_fat + sz_fat * N_FATS + sz_dir;
        // At least 16 clusters must remain. Setting au for the retry also switches off later
        // automatic changes of cluster size, so the search cannot swing between two sizes.
        if ((QWORD)sz_vol < (QWORD)(b_data - b_vol) + (QWORD)pau * 16) {
            if (fsty != FS_FAT32 && !au && pau > 1) {
                au = (pau / 2) * SS;  // a tiny volume: smaller clusters
                continue;
            }
            return FR_MKFS_ABORTED;
        }
        n_clst = (sz_vol - (DWORD)(b_data - b_vol)) / pau;
        if (fsty == FS_FAT32) {
            if (n_clst <= MAX_FAT16 - 1) {
                if (!au && pau > 1) {
                    au = (pau / 2) * SS;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            if (n_clst > MAX_FAT32) {
                return FR_MKFS_ABORTED;
            }
        } else if (fsty == FS_FAT16) {
            // Too many clusters for FAT16: larger clusters are tried first, then FAT32 if the
            // caller allows it, with au back at 0 so that a size is chosen afresh for that type.
            if (n_clst > MAX_FAT16 - 1) {
                if (!au && pau < 64) {
                    au = pau * 2 * SS;
                    continue;
                }
                if (opt & FM_FAT32) {
                    fsty = FS_FAT32;
                    au = 0;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            if (n_clst <= MAX_FAT12 - 1) {
                fsty = FS_FAT12;  // the FAT shrinks; FAT12 never turns back into FAT16
                continue;
            }
        } else if (n_clst > MAX_FAT12 - 1) {
            n_clst = MAX_FAT12 - 1;  // leave the volume's tail unused rather than mistype it
        }
        break;
    }
    // The size recorded in the boot sector and partition entry covers whole clusters, so a
    // remainder smaller than a cluster, or the tail cut off for FAT12, lies outside the volume.
    DWORD sz_used = (DWORD)(b_data - b_vol) + n_clst * pau;

    // Boot sector.
    std::memset(buf, 0, SS);
    std::memcpy(buf,
                fsty == FS_FAT32 ? "\xEB\x58\x90"
                                   "MSDOS5.0"
                                 : "\xEB\x3C\x90"
                                   "MSDOS5.0",
                11);
    st16(buf + 11, SS);
    buf[13] = (BYTE)pau;
    st16(buf + 14, (WORD)sz_rsv);
    buf[16] = N_FATS;
    st16(buf + 17, (WORD)(fsty == FS_FAT32 ? 0 : N_ROOTDIR));
    // The 16-bit and 32-bit size fields exclude each other; the one not used stays 0 from the
    // memset.
    if (sz_used < 0x10000) {
        st16(buf + 19, (WORD)sz_used);
    } else {
        st32(buf + 32, sz_used);
    }
    buf[21] = 0xF8;
    st16(buf + 24, 63);
    st16(buf + 26, 255);
    st32(buf + 28, b_vol);
    DWORD vsn = make_volid();
    if (fsty == FS_FAT32) {
        st32(buf + 36, sz_fat);
        st32(buf + 44, 2);
        st16(buf + 48, 1);
        st16(buf + 50, 6);
        buf[64] = 0x80;
        // f_setlabel looks for this 0x29 before it updates the label five bytes further on, and
        // f_getlabel reads the serial number stored right behind it.
        buf[66] = 0x29;
        st32(buf + 67, vsn);
        std::memcpy(buf + 71, "NO NAME    FAT32   ", 19);
    } else {
        st16(buf + 22, (WORD)sz_fat);
        buf[36] = 0x80;
        buf[38] = 0x29;
        st32(buf + 39, vsn);
        std::memcpy(buf + 43, fsty == FS_FAT12 ? "NO NAME    FAT12   " : "NO NAME    FAT16   ", 19);
    }
    st16(buf + 510, 0xAA55);
    if (disk_write(fs->drv, buf, b_vol, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    if (fsty == FS_FAT32) {
        // The backup boot sector goes to sector 6, the number stored at offset 50 above. The
        // information sector is likewise written twice, at 1 and 7.
        if (disk_write(fs->drv, buf, b_vol + 6, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        std::memset(buf, 0, SS);
        st32(buf, 0x41615252);
        st32(buf + 484, 0x61417272);
        // One cluster fewer than the total is free, as the root directory occupies cluster 2; the
        // next field names 2 as the last one allocated.
        st32(buf + 488, n_clst - 1);
        st32(buf + 492, 2);
        st32(buf + 508, 0xAA550000);
        if (disk_write(fs->drv, buf, b_vol + 1, 1) != RES_OK || disk_write(fs->drv, buf, b_vol + 7, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        std::memset(buf, 0, SS);
        static constexpr BYTE spare[] = {2, 3, 4, 5, 8};
        for (LBA_t s : spare) {
            if (s < sz_rsv && disk_write(fs->drv, buf, b_vol + s, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }

    // FATs, each starting with the media and end marks (and, on FAT32, the root's cluster).
    FRESULT res;
    for (UINT i = 0; i < N_FATS; i++) {
        LBA_t sect = b_fat + i * sz_fat;
        std::memset(buf, 0, SS);
        if (fsty == FS_FAT32) {
            // Entries 0 and 1 hold marks, not links. Entry 2 is an end-of-chain value, making the
            // root directory a chain of one cluster.
            st32(buf, 0x0FFFFFF8);
            st32(buf + 4, 0xFFFFFFFF);
            st32(buf + 8, 0x0FFFFFFF);
        } else {
            st32(buf, fsty == FS_FAT12 ? 0x00FFFFF8 : 0xFFFFFFF8);
        }
        if (disk_write(fs->drv, buf, sect, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        std::memset(buf, 0, SS);
        // The rest of the FAT must be zero, since a zero entry means a free cluster and old
        // contents would pass for allocated ones.
        if ((res = fill_sectors(fs, buf, bsz, sect + 1, sz_fat - 1)) != FR_OK) {
            return res;
        }
    }
    // Root directory: the fixed area, or FAT32's first cluster.
    std::memset(buf, 0, SS);
    if ((res = fill_sectors(fs, buf, bsz, b_fat + sz_fat * N_FATS, fsty == FS_FAT32 ? pau : sz_dir)) != FR_OK) {
        return res;
    }

    // The partition table is written after the volume it points to, and only when the place was
    // chosen here: a volume in an existing partition leaves sector 0 alone, and a bare one has its
    // boot sector there.
    if (!fs->part && !(opt & FM_SFD)) {
        BYTE sys = fsty == FS_FAT32 ? 0x0C : fsty == FS_FAT12 ? 0x01 : sz_used < 0x10000 ? 0x04 : 0x06;
        std::memset(buf, 0, SS);
        BYTE *pte = buf + 446;
        chs(pte + 1, b_vol);
        pte[4] = sys;
        chs(pte + 5, b_vol + sz_used - 1);
        st32(pte + 8, b_vol);
        st32(pte + 12, sz_used);
        st16(buf + 510, 0xAA55);
        if (disk_write(fs->drv, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    if (disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}
