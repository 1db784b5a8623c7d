// Sector window, mounting, the FAT and cluster chains, the open-object table.
#include "lib/fatfs/ff_impl.h"

namespace ff {

// Mounts a FAT12, FAT16, FAT32 or exFAT volume and gives the other code its cluster chains, free
// space and record of files open for writing. FAT, bitmap and boot sectors are read through one
// shared sector buffer, fs->win, which move_window refills and sync_window writes back. A pointer
// into it, or bytes taken from it, therefore hold only until the next move_window. Code that
// changes the buffer sets wflag, and the change reaches the disk when the window moves or sync_fs
// runs. mount_volume must succeed first, because the chain functions rely on the geometry it
// stores, and validate compares an object's id with that of the current mount.
static WORD mount_id;  // bumped on every mount so that records of an older mount go stale

// Writes the window back if it is dirty. wflag is cleared only after every write has succeeded, so
// after a failure the change stays pending and the next call tries again.
FRESULT sync_window(FATFS *fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    LBA_t sect = fs->winsect;
    if (disk_write(fs->drv, fs->win, sect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    // The subtraction is unsigned, so one comparison tests both ends of the first FAT. With
    // fatbase 32 and fsize 100, sector 40 gives 8 and is also written to sector 140, while sector
    // 5 wraps to a huge number and gets no copy.
    if (sect - fs->fatbase < fs->fsize && fs->n_fats == 2) {
        if (disk_write(fs->drv, fs->win, sect + fs->fsize, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    fs->wflag = 0;
    return FR_OK;
}

// Makes sect the window's content, with no disk access if it is there already. Pending changes are
// flushed first because the read overwrites the buffer; if that flush fails, the old sector stays
// in place and dirty.
FRESULT move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // Forget the old sector first: a hook that fails or leaves by a raise leaves no half-read window.
    fs->winsect = 0xFFFFFFFF;
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Flushes the window, then the FAT32 free-space hints, then asks the drive to finish its own
// writes. The window must be flushed first, since the hint sector is built in the same buffer.
FRESULT sync_fs(FATFS *fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // fsi_flag is 1 when the hints have changed, 0 when the disk copy is current, and has bit 0x80
    // set when the volume has no usable hint sector, which keeps this block from running.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        std::memset(fs->win, 0, SS);
        st32(fs->win + 0, 0x41615252);
        st32(fs->win + 484, 0x61417272);
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        // Stored little-endian, this puts 55 AA at bytes 510 and 511, the signature mount_fat
        // checks before it takes the hints.
        st32(fs->win + 508, 0xAA550000);
        // The buffer no longer matches the sector it was read from, so it is marked as holding
        // none; otherwise move_window would return these bytes as that sector.
        fs->winsect = 0xFFFFFFFF;
        if (disk_write(fs->drv, fs->win, fs->volbase + 1, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        fs->fsi_flag = 0;
    }
    if (disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

// A failed status request counts as an uninitialised drive, so mount_volume mounts again and
// validate refuses the object.
DSTATUS drive_status(FATFS *fs) {
    DSTATUS st = 0;
    if (disk_ioctl(fs->drv, IOCTL_STATUS, &st) != RES_OK) {
        return STA_NOINIT;
    }
    return st;
}

// What a boot sector holds: 0 a FAT volume, 1 exFAT, 2 something else with a signature
// (perhaps an MBR), 3 no signature, 4 disk error.
static int check_fs(FATFS *fs, LBA_t sect) {
    // Drops pending changes and the cached sector, so that move_window writes nothing from an
    // earlier mount and really reads the disk.
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    if (move_window(fs, sect) != FR_OK) {
        return 4;
    }
    const BYTE *b = fs->win;
    if (ld16(b + 510) != 0xAA55) {
        return 3;
    }
    if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
        return 1;
    }
    if (b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) {
        if (std::memcmp(b + 82, "FAT32   ", 8) == 0) {
            return 0;
        }
        // A plausible BPB is enough: some formatters leave the type string blank.
        WORD bps = ld16(b + 11);
        BYTE spc = b[13];
        // spc & (spc - 1) is 0 only for a power of two: 8 & 7 is 0, but 6 & 5 is 4 and is refused.
        // The sector count and the FAT size each have a 16-bit and a 32-bit field, and either may
        // be the one in use.
        if (bps == SS && spc && !(spc & (spc - 1)) && ld16(b + 14) && (b[16] == 1 || b[16] == 2) &&
            (ld16(b + 19) >= 128 || ld32(b + 32) >= 128) && ld16(b + 22) + ld32(b + 36)) {
            return 0;
        }
    }
    return 2;
}

// Finds the volume's first sector (through the MBR when there is one). Returns the check_fs
// verdict for that sector.
static int find_volume_sector(FATFS *fs, LBA_t *base) {
    int fmt = check_fs(fs, 0);
    if (fmt == 4) {
        return 4;
    }
    BYTE part = fs->part;
    // Partition 0 means automatic choice: a volume that starts at sector 0 wins, otherwise the
    // first partition that holds a FAT or exFAT volume is taken.
    if (part == 0 && fmt <= 1) {
        *base = 0;
        return fmt;
    }
    if (fmt == 3 || part > 4) {
        return 3;
    }
    // Sector 0 carries a signature: read it as an MBR.
    DWORD starts[4];
    // The four start sectors are copied out before any is probed, because check_fs loads each
    // candidate into the same window and overwrites the table. An entry with type byte 0 is empty
    // and gets start 0.
    for (int i = 0; i < 4; i++) {
        const BYTE *pte = fs->win + 446 + i * 16;
        starts[i] = pte[4] ? ld32(pte + 8) : 0;
    }
    if (part) {
        if (!starts[part - 1]) {
            return 3;
        }
        *base = starts[part - 1];
        return check_fs(fs, *base);
    }
    for (int i = 0; i < 4; i++) {
        if (starts[i]) {
            fmt = check_fs(fs, starts[i]);
            // A partition with some other content is passed over, but a disk error ends the search
            // so that it is not reported as a missing file system.
            if (fmt <= 1 || fmt == 4) {
                *base = starts[i];
                return fmt;
            }
        }
    }
    return 3;
}

// Expects the volume's boot sector in fs->win, checks its geometry, then searches the root
// directory for the allocation bitmap, without which clusters cannot be allocated.
static FRESULT mount_exfat(FATFS *fs, LBA_t bsect) {
    const BYTE *b = fs->win;
    // These bytes hold the BPB on a FAT volume and must be zero on exFAT.
    for (UINT i = 11; i < 64; i++) {
        if (b[i]) {
            return FR_NO_FILESYSTEM;
        }
    }
    if (ld16(b + 104) != 0x100 || b[108] != 9 || b[109] > 16 || (b[110] != 1 && b[110] != 2)) {
        return FR_NO_FILESYSTEM;
    }
    QWORD vol_len = ld64(b + 72);
    DWORD fat_ofs = ld32(b + 80), fat_len = ld32(b + 84), heap_ofs = ld32(b + 88);
    DWORD ncl = ld32(b + 92), root = ld32(b + 96);
    fs->csize = (WORD)(1u << b[109]);
    fs->n_fats = 1;  // only the first FAT is used; a second one is for transaction-safe drivers
    // The volume must end within 32-bit sector numbers, and the FAT needs an entry for every
    // cluster plus the two reserved ones. A sector holds 128 entries, so 1000 clusters need 1002
    // entries and thus 8 sectors.
    if (vol_len >= 0x100000000ULL - bsect || ncl == 0 || ncl > 0x7FFFFFFD || fat_ofs < 24 || fat_len == 0 ||
        (QWORD)fat_len * 128 < (QWORD)ncl + 2 || heap_ofs < fat_ofs + fat_len * b[110] ||
        (QWORD)heap_ofs + (QWORD)ncl * fs->csize > vol_len) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fatent = ncl + 2;
    fs->fsize = fat_len;
    fs->volbase = bsect;
    fs->fatbase = bsect + fat_ofs;
    fs->database = bsect + heap_ofs;
    if (!valid_cluster(fs, root)) {
        return FR_NO_FILESYSTEM;
    }
    fs->dirbase = root;
    // Find the allocation bitmap in the root directory.
    fs->fs_type = FS_EXFAT;
    // The directory walk runs with fs_type already set though the mount is unfinished. The failure
    // paths below therefore put it back to 0, which mount_volume and validate read as not mounted.
    FF_DIR dj;
    std::memset(&dj, 0, sizeof dj);
    dj.obj.fs = fs;
    FRESULT res = dir_sdi(&dj, 0);
    while (res == FR_OK) {
        BYTE *e = dir_entry(&dj);
        if (e[0] == ET_BITMAP) {
            break;
        }
        if (e[0] == 0) {
            res = FR_NO_FILE;
            break;
        }
        res = dir_next(&dj, false);
    }
    if (res != FR_OK) {
        fs->fs_type = 0;
        // Reaching the end of the root without a bitmap entry means this is no usable exFAT
        // volume; other errors, such as a failed read, are passed on unchanged.
        return res == FR_NO_FILE ? FR_NO_FILESYSTEM : res;
    }
    BYTE *e = dir_entry(&dj);
    DWORD bcl = ld32(e + 20);
    QWORD blen = ld64(e + 24);
    DWORD bcls = (DWORD)((blen + cluster_bytes(fs) - 1) / cluster_bytes(fs));
    // One bit per cluster is needed, so 1000 clusters take at least 125 bytes. The run must also
    // end inside the volume, because bitmap_get and bitmap_set count sectors straight on from
    // bitbase and follow no chain.
    if (!valid_cluster(fs, bcl) || blen < (ncl + 7) / 8 || bcls > fs->n_fatent - bcl) {
        fs->fs_type = 0;
        return FR_NO_FILESYSTEM;
    }
    fs->bitbase = clst2sect(fs, bcl);
    // 0xFFFFFFFF means unknown for both the free count and the last allocated cluster;
    // create_chain then starts its search at cluster 2.
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    return FR_OK;
}

// Expects the boot sector in fs->win and works out the layout from it. fs_type is set last, so a
// refused volume never looks mounted.
static FRESULT mount_fat(FATFS *fs, LBA_t bsect) {
    const BYTE *b = fs->win;
    if (ld16(b + 11) != SS) {
        return FR_NO_FILESYSTEM;
    }
    // The 16-bit field is 0 when the size is in the 32-bit one; the total sector count below works
    // the same way.
    DWORD fasize = ld16(b + 22);
    if (!fasize) {
        fasize = ld32(b + 36);
    }
    BYTE nfats = b[16];
    BYTE spc = b[13];
    WORD rsv = ld16(b + 14);
    WORD nrd = ld16(b + 17);
    DWORD tsect = ld16(b + 19);
    if (!tsect) {
        tsect = ld32(b + 32);
    }
    // A directory entry takes 32 bytes, so the root entry count must be a multiple of 16 to fill
    // whole sectors.
    if ((nfats != 1 && nfats != 2) || !spc || (spc & (spc - 1)) || !rsv || !fasize || nrd % (SS / 32) ||
        (QWORD)bsect + tsect > 0xFFFFFFFFULL) {
        return FR_NO_FILESYSTEM;
    }
    // Sectors before the data area. With 1 reserved sector, two FATs of 9 and 224 root entries
    // this is 1 + 18 + 14 = 33; a volume of 2880 sectors with one per cluster then has 2847
    // clusters and is FAT12.
    QWORD sysect = (QWORD)rsv + (QWORD)fasize * nfats + nrd / (SS / 32);
    if (tsect < sysect) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = (DWORD)((tsect - sysect) / spc);
    if (!nclst || nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    // The cluster count alone decides the type: up to 4084 is FAT12, up to 65524 is FAT16, and
    // more is FAT32. The type string in the boot sector plays no part.
    BYTE fmt = nclst <= 0xFF4 ? FS_FAT12 : nclst <= 0xFFF4 ? FS_FAT16 : FS_FAT32;
    fs->n_fatent = nclst + 2;
    fs->csize = spc;
    fs->n_fats = nfats;
    fs->n_rootdir = nrd;
    fs->fsize = fasize;
    fs->volbase = bsect;
    fs->fatbase = bsect + rsv;
    fs->database = (LBA_t)(bsect + sysect);
    QWORD need;  // bytes of FAT the clusters need
    if (fmt == FS_FAT32) {
        if (ld16(b + 42) != 0 || nrd != 0) {
            return FR_NO_FILESYSTEM;
        }
        // On FAT32 dirbase is a cluster number, since the root is an ordinary chain; on FAT12 and
        // FAT16 it is the first sector of a fixed area.
        fs->dirbase = ld32(b + 44);
        if (!valid_cluster(fs, fs->dirbase)) {
            return FR_NO_FILESYSTEM;
        }
        need = (QWORD)fs->n_fatent * 4;
    } else {
        if (!nrd) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + fasize * nfats;
        // A FAT12 entry takes one and a half bytes, rounded up: 2849 entries need 4274 bytes,
        // which fit in 9 sectors (4608 bytes).
        need = fmt == FS_FAT16 ? (QWORD)fs->n_fatent * 2 : ((QWORD)fs->n_fatent * 3 + 1) / 2;
    }
    if ((QWORD)fasize * SS < need) {
        return FR_NO_FILESYSTEM;
    }
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    // Loading the hint sector replaces the boot sector that b points to, so every boot field must
    // be read before this. A failed read does not fail the mount; it leaves the hints unknown and
    // their writing switched off.
    if (fmt == FS_FAT32 && ld16(b + 48) == 1 && move_window(fs, bsect + 1) == FR_OK) {
        const BYTE *fi = fs->win;
        if (ld16(fi + 510) == 0xAA55 && ld32(fi) == 0x41615252 && ld32(fi + 484) == 0x61417272) {
            fs->fsi_flag = 0;
            DWORD fre = ld32(fi + 488), nxt = ld32(fi + 492);
            // A count larger than the volume, including the unknown mark 0xFFFFFFFF, is ignored
            // and free_clst stays unknown.
            if (fre <= nclst) {
                fs->free_clst = fre;
            }
            if (nxt < fs->n_fatent) {
                fs->last_clst = nxt;
            }
        }
    }
    fs->fs_type = fmt;
    return FR_OK;
}

// Returns at once if the volume is mounted and its drive still reports ready; otherwise it
// initialises the drive and mounts afresh. A write request also fails on a protected drive.
FRESULT mount_volume(FATFS *fs, bool write) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    if (fs->device_running) {
        return FR_BUSY;
    }
    // While the drive stays ready the mount is kept, so open objects keep a matching id and the
    // lock table survives.
    if (fs->fs_type) {
        DSTATUS st = drive_status(fs);
        if (!(st & STA_NOINIT)) {
            return (write && (st & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    // (Re)mount: forget everything about an earlier mount.
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    fs->cdir = 0;
    fs->cwd[0] = 0;
    std::memset(fs->locks, 0, sizeof fs->locks);
    DSTATUS st = STA_NOINIT;
    if (disk_ioctl(fs->drv, IOCTL_INIT, &st) != RES_OK || (st & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    if (write && (st & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    LBA_t bsect = 0;
    int fmt = find_volume_sector(fs, &bsect);
    if (fmt == 4) {
        return FR_DISK_ERR;
    }
    if (fmt >= 2) {
        return FR_NO_FILESYSTEM;
    }
    // Both functions read the boot sector that find_volume_sector left in the window, so nothing
    // may move the window in between.
    FRESULT res = fmt == 1 ? mount_exfat(fs, bsect) : mount_fat(fs, bsect);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    // The new number makes validate refuse objects opened under an earlier mount, whose id no
    // longer matches.
    fs->id = ++mount_id;
    return FR_OK;
}

// Checks that an object belongs to the current mount and that its drive can be used. The tests run
// left to right, so a null object or volume pointer is caught before it is followed.
FRESULT validate(FFOBJID *obj, bool write) {
    if (!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id) {
        return FR_INVALID_OBJECT;
    }
    if (obj->fs->device_running) {
        return FR_BUSY;
    }
    DSTATUS st = drive_status(obj->fs);
    if (st & STA_NOINIT) {
        return FR_INVALID_OBJECT;
    }
    if (write && (st & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    return FR_OK;
}

// Data clusters are numbered from 2. With database 100 and 8 sectors per cluster, cluster 5 starts
// at 100 + 8 * 3 = 124. An invalid cluster gives 0, which clear_cluster tests for.
LBA_t clst2sect(const FATFS *fs, DWORD clst) {
    if (!valid_cluster(fs, clst)) {
        return 0;
    }
    return fs->database + (LBA_t)fs->csize * (clst - 2);
}

// Reads one FAT entry and reduces the formats to common answers: 0 for free, CL_END for the end,
// CL_ERR for a failed read, CL_BAD for a link outside the volume, or else the next cluster.
DWORD get_fat(FFOBJID *obj, DWORD clst) {
    FATFS *fs = obj->fs;
    if (!valid_cluster(fs, clst)) {
        return CL_BAD;
    }
    DWORD val;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // Two 12-bit entries share three bytes, so cluster 4 uses bytes 6 and 7, and cluster 5
            // uses bytes 7 and 8.
            UINT bc = clst + clst / 2;
            if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) {
                return CL_ERR;
            }
            // The low byte is saved before the second move_window because an entry can straddle
            // two sectors: cluster 341 uses bytes 511 and 512.
            UINT lo = fs->win[bc % SS];
            bc++;
            if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) {
                return CL_ERR;
            }
            UINT w = lo | fs->win[bc % SS] << 8;
            val = (clst & 1) ? w >> 4 : w & 0xFFF;
            if (val >= 0xFF8) {
                return CL_END;
            }
            break;
        }
        case FS_FAT16:
            if (move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) {
                return CL_ERR;
            }
            val = ld16(fs->win + clst * 2 % SS);
            if (val >= 0xFFF8) {
                return CL_END;
            }
            break;
        case FS_FAT32:
            if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) {
                return CL_ERR;
            }
            // The top four bits of a FAT32 entry are reserved and not part of the link; put_fat
            // keeps them when it writes.
            val = ld32(fs->win + clst * 4 % SS) & 0x0FFFFFFF;
            if (val >= 0x0FFFFFF8) {
                return CL_END;
            }
            break;
        default:  // exFAT
            if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) {
                return CL_ERR;
            }
            // For large cluster numbers clst * 4 wraps at 32 bits, but the remainder stays right
            // because the sector size divides 2 to the 32nd.
            val = ld32(fs->win + clst * 4 % SS);
            if (val == 0xFFFFFFFF) {
                return CL_END;
            }
            break;
    }
    if (val == 0) {
        return 0;
    }
    return valid_cluster(fs, val) ? val : CL_BAD;
}

// Changes one entry in the window only; the disk, and the second FAT where there is one, follow
// when sync_window runs.
FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val) {
    if (!valid_cluster(fs, clst)) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            UINT bc = clst + clst / 2;
            if ((res = move_window(fs, fs->fatbase + bc / SS)) != FR_OK) {
                return res;
            }
            // An odd entry owns the high half of this byte and must keep the low half, which
            // belongs to its neighbour. Setting cluster 5 to 0x123 makes the high half of byte 7 a
            // 3 and byte 8 0x12.
            BYTE *p = fs->win + bc % SS;
            *p = (clst & 1) ? (BYTE)((*p & 0x0F) | (val << 4)) : (BYTE)val;
            // The flag is needed before the next move_window: if the second byte lies in another
            // sector, this half would otherwise be lost.
            fs->wflag = 1;
            bc++;
            if ((res = move_window(fs, fs->fatbase + bc / SS)) != FR_OK) {
                return res;
            }
            p = fs->win + bc % SS;
            *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((val >> 8) & 0x0F));
            break;
        }
        case FS_FAT16:
            if ((res = move_window(fs, fs->fatbase + clst / (SS / 2))) != FR_OK) {
                return res;
            }
            st16(fs->win + clst * 2 % SS, (WORD)val);
            break;
        case FS_FAT32:
            if ((res = move_window(fs, fs->fatbase + clst / (SS / 4))) != FR_OK) {
                return res;
            }
            {
                BYTE *p = fs->win + clst * 4 % SS;
                st32(p, (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
            }
            break;
        default:
            if ((res = move_window(fs, fs->fatbase + clst / (SS / 4))) != FR_OK) {
                return res;
            }
            st32(fs->win + clst * 4 % SS, val);
            break;
    }
    fs->wflag = 1;
    return FR_OK;
}

static DWORD end_mark(const FATFS *fs) {
    switch (fs->fs_type) {
        case FS_FAT12: return 0xFFF;
        case FS_FAT16: return 0xFFFF;
        case FS_FAT32: return 0x0FFFFFFF;
        default: return 0xFFFFFFFF;
    }
}

// Bit 2 of stat marks a contiguous object, whose links follow from its size and not from the FAT.
// With sclust 10 and three clusters, 10 gives 11, 11 gives 12 and 12 gives CL_END, so objsize must
// be right before a walk.
DWORD chain_next(FFOBJID *obj, DWORD clst) {
    if (obj->stat & 2) {
        if (!valid_cluster(obj->fs, clst) || clst < obj->sclust) {
            return CL_BAD;
        }
        return clst - obj->sclust + 1 < size_clusters(obj->fs, obj->objsize) ? clst + 1 : CL_END;
    }
    return get_fat(obj, clst);
}

// Brent's method: the mark moves to the walk's position at every power of two steps, so a
// loop of any length comes back to it.
void walk_reset(FF_WALK *w, DWORD from) {
    w->mark = from;
    w->from = from;
    w->len = 0;
    w->pow = 1;
}

// Takes one step with loop detection; walk_reset must come first. In the chain 5, 6, 7, 6 the mark
// moves to 6 after the first step, so the third step meets it and returns CL_BAD. A link of 0 is
// also CL_BAD, since a chain cannot run into a free cluster.
DWORD walk_next(FFOBJID *obj, FF_WALK *w, DWORD clst) {
    DWORD nxt = chain_next(obj, clst);
    if (!valid_cluster(obj->fs, nxt)) {
        return nxt == 0 ? CL_BAD : nxt;
    }
    if (nxt == w->mark || nxt == w->from) {
        return CL_BAD;
    }
    if (++w->len == w->pow) {
        w->mark = nxt;
        w->pow *= 2;
        w->len = 0;
    }
    return nxt;
}

// exFAT allocation bitmap.
static int bitmap_get(FATFS *fs, DWORD clst) {
    // Bit 0 stands for cluster 2, so cluster 12 is bit 10: byte 1, bit 2. A set bit means in use.
    DWORD bit = clst - 2;
    if (move_window(fs, fs->bitbase + bit / (SS * 8)) != FR_OK) {
        return -1;
    }
    return (fs->win[bit / 8 % SS] >> (bit % 8)) & 1;
}

// Sets or clears n bits starting at clst. If a sector fails to load, the bits already changed stay
// changed.
static FRESULT bitmap_set(FATFS *fs, DWORD clst, DWORD n, bool on) {
    for (DWORD bit = clst - 2; n; n--, bit++) {
        FRESULT res = move_window(fs, fs->bitbase + bit / (SS * 8));
        if (res != FR_OK) {
            return res;
        }
        BYTE m = (BYTE)(1u << (bit % 8));
        BYTE *p = fs->win + bit / 8 % SS;
        *p = on ? (BYTE)(*p | m) : (BYTE)(*p & ~m);
        fs->wflag = 1;
    }
    return FR_OK;
}

// Gives an exFAT contiguous object FAT links, so that it can grow into a scattered chain.
static FRESULT make_fat_chain(FFOBJID *obj) {
    // The length comes from objsize, which must still describe the old run when create_chain calls
    // this.
    DWORD n = size_clusters(obj->fs, obj->objsize);
    for (DWORD i = 0; i < n; i++) {
        DWORD c = obj->sclust + i;
        FRESULT res = put_fat(obj->fs, c, i + 1 < n ? c + 1 : 0xFFFFFFFF);
        if (res != FR_OK) {
            return res;
        }
    }
    // Cleared only once every link is written, because from then on chain_next follows the FAT.
    obj->stat &= (BYTE)~2;
    return FR_OK;
}

static void note_alloc(FATFS *fs, DWORD ncl) {
    fs->last_clst = ncl;
    // An unknown count stays unknown, and a count of 0 is not lowered, so it cannot wrap round to
    // a huge value.
    if (fs->free_clst != 0xFFFFFFFF && fs->free_clst) {
        fs->free_clst--;
    }
    if (!(fs->fsi_flag & 0x80)) {
        fs->fsi_flag = 1;
    }
}

// Returns the new cluster, 0 when the volume is full, CL_BAD or CL_ERR on failure. An exFAT
// object starts contiguous, with no FAT links, and keeps so while it grows in place.
DWORD create_chain(FFOBJID *obj, DWORD clst, bool fresh) {
    FATFS *fs = obj->fs;
    // If the chain already goes on after clst, that cluster is returned and nothing is allocated;
    // fresh skips this look-up.
    if (clst && !fresh) {
        DWORD cs = chain_next(obj, clst);
        if (cs == CL_ERR || (cs != CL_END && cs < 2)) {
            // A link of 0 is returned as CL_BAD because 0 from this function means the volume is
            // full.
            return cs == 0 ? CL_BAD : cs;
        }
        if (cs != CL_END) {
            return cs;
        }
    }
    DWORD ncl = 0;
    // The search begins just after the chain's tail, or after the last allocation for a new chain,
    // which favours neighbouring clusters.
    DWORD start = clst ? clst : fs->last_clst;
    if (!valid_cluster(fs, start)) {
        start = 1;
    }
    DWORD span = fs->n_fatent - 2;
    DWORD c = start;
    // Each cluster is tried once, wrapping from the end to 2, with start itself last. With
    // n_fatent 102 and start 50, that is 51 to 101, then 2 to 50.
    for (DWORD i = 0; i < span; i++) {
        c++;
        if (c >= fs->n_fatent) {
            c = 2;
        }
        int freec;
        if (fs->fs_type == FS_EXFAT) {
            freec = bitmap_get(fs, c);
            if (freec < 0) {
                return CL_ERR;
            }
            freec = !freec;
        } else {
            DWORD v = get_fat(obj, c);
            if (v == CL_ERR) {
                return CL_ERR;
            }
            freec = v == 0;
        }
        if (freec) {
            ncl = c;
            break;
        }
    }
    if (!ncl) {
        return 0;
    }
    if (fs->fs_type == FS_EXFAT) {
        if (bitmap_set(fs, ncl, 1, true) != FR_OK) {
            return CL_ERR;
        }
        if (!clst) {
            obj->stat |= 2;
        } else if ((obj->stat & 2) && ncl != clst + 1) {
            // The run is broken, so it needs real links first. If 10 to 12 is followed by 20, this
            // writes 10, 11, 12 and an end mark, and the code below then links 12 to 20.
            if (make_fat_chain(obj) != FR_OK) {
                return CL_ERR;
            }
        }
        if (!(obj->stat & 2)) {
            // The new cluster gets its end mark before the tail points to it, so the chain never
            // leads to an entry that still reads as free.
            if (put_fat(fs, ncl, 0xFFFFFFFF) != FR_OK || (clst && put_fat(fs, clst, ncl) != FR_OK)) {
                return CL_ERR;
            }
        }
    } else {
        if (put_fat(fs, ncl, end_mark(fs)) != FR_OK || (clst && put_fat(fs, clst, ncl) != FR_OK)) {
            return CL_ERR;
        }
    }
    note_alloc(fs, ncl);
    return ncl;
}

// Counts the clusters to free: n of them must form a proper chain (FREE_ALL: any length up
// to its end). A chain that ends early, loops or leaves the volume is refused before anything
// changes, so that a corrupt link never frees what another object owns. Links past the n-th
// cluster are left alone: a file owns only what its size covers, and what a cut during an
// append or a truncation leaves beyond that is lost clusters, not a reason to refuse.
static FRESULT count_chain(FFOBJID *obj, DWORD clst, DWORD n, DWORD *count) {
    FF_WALK w;
    walk_reset(&w, clst);
    DWORD cnt = 1;
    // The first cluster is already counted, so n of 1 reads no link. For the chain 5, 6, 7, n of 2
    // stops after one step, and FREE_ALL walks to the end and gives 3.
    for (DWORD c = clst; cnt != n; cnt++) {
        c = walk_next(obj, &w, c);
        if (c == CL_ERR) {
            return FR_DISK_ERR;
        }
        if (c == CL_END && n == FREE_ALL) {
            break;
        }
        if (!valid_cluster(obj->fs, c)) {
            return FR_INT_ERR;
        }
    }
    *count = cnt;
    return FR_OK;
}

// Frees n clusters from clst on; pclst is the last cluster kept, or 0 if none is. The whole chain
// is checked before the first change, and n then holds the real count even for FREE_ALL.
FRESULT remove_chain(FFOBJID *obj, DWORD clst, DWORD pclst, DWORD n) {
    FATFS *fs = obj->fs;
    if (n == 0) {
        return FR_OK;
    }
    if (!valid_cluster(fs, clst)) {
        return FR_INT_ERR;
    }
    bool ex = fs->fs_type == FS_EXFAT;
    bool contig = ex && (obj->stat & 2);
    FRESULT res;
    if (contig) {
        // A contiguous object has no end mark to look for, so the caller must give an exact count.
        // With n_fatent 102, at most two clusters can be freed from cluster 100.
        if (n == FREE_ALL || n > fs->n_fatent - clst) {
            return FR_INT_ERR;
        }
    } else if ((res = count_chain(obj, clst, n, &n)) != FR_OK) {
        return res;
    }
    // The kept part is ended before anything is freed, so it never leads into free clusters. A
    // contiguous object needs no mark, as its size sets its end.
    if (pclst && !contig && (res = put_fat(fs, pclst, end_mark(fs))) != FR_OK) {
        return res;
    }
    // exFAT keeps allocation in the bitmap alone: freed clusters' FAT entries stay as they are,
    // and runs of clusters are cleared together.
    DWORD run = clst, run_len = 0;
    for (DWORD i = 0, c = clst; i < n; i++) {
        // The next link must be read before put_fat sets this entry to 0. The last cluster's link
        // is not read, since nothing after it is freed.
        DWORD nxt = (i + 1 < n && !contig) ? get_fat(obj, c) : c + 1;
        if (nxt == CL_ERR) {
            return FR_DISK_ERR;
        }
        if (!ex && (res = put_fat(fs, c, 0)) != FR_OK) {
            return res;
        }
        // A gap ends the current run. For clusters 10, 11, 12 and 20, reaching 20 clears three
        // bits from cluster 10 and starts a new run at 20; the last run is cleared after the loop.
        if (ex && c != run + run_len) {
            if ((res = bitmap_set(fs, run, run_len, false)) != FR_OK) {
                return res;
            }
            run = c;
            run_len = 0;
        }
        run_len++;
        c = nxt;
    }
    if (ex && (res = bitmap_set(fs, run, run_len, false)) != FR_OK) {
        return res;
    }
    if (fs->free_clst != 0xFFFFFFFF) {
        // A sum above the number of clusters shows that the stored count was wrong, so it becomes
        // unknown.
        fs->free_clst = fs->free_clst + n > fs->n_fatent - 2 ? 0xFFFFFFFF : fs->free_clst + n;
    }
    if (!(fs->fsi_flag & 0x80)) {
        fs->fsi_flag = 1;
    }
    return FR_OK;
}

// The zeros go straight to the disk, ahead of the window's pending change (the link that
// puts the cluster into a directory's chain): a cut never leaves stale bytes as entries.
FRESULT clear_cluster(FATFS *fs, DWORD clst) {
    static const BYTE zeros[SS] = {};
    LBA_t sect = clst2sect(fs, clst);
    if (!sect) {
        return FR_INT_ERR;
    }
    for (UINT n = 0; n < fs->csize; n++) {
        if (disk_write(fs->drv, zeros, sect + n, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    // If the window holds a sector of this cluster, its copy is zeroed to match the disk and its
    // pending change dropped, or a later flush would write the old bytes back over the zeros.
    if (fs->winsect - sect < fs->csize) {
        std::memset(fs->win, 0, SS);
        fs->wflag = 0;
    }
    return FR_OK;
}

// Counts free clusters by reading the whole bitmap or FAT, without using or updating free_clst.
// The result is stored only on success.
FRESULT count_free(FATFS *fs, DWORD *nfree) {
    DWORD n = 0;
    if (fs->fs_type == FS_EXFAT) {
        DWORD ncl = fs->n_fatent - 2;
        for (DWORD bit = 0; bit < ncl;) {
            FRESULT res = move_window(fs, fs->bitbase + bit / (SS * 8));
            if (res != FR_OK) {
                return res;
            }
            // The inner loop advances bit as well, so the outer loop moves on one bitmap sector at
            // a time. The test against ncl leaves out the unused bits after the last cluster.
            for (UINT i = 0; i < SS * 8 && bit < ncl; i++, bit++) {
                if (!((fs->win[i / 8] >> (i % 8)) & 1)) {
                    n++;
                }
            }
        }
    } else {
        // get_fat takes an object but uses only its volume, so an otherwise empty one will do.
        FFOBJID obj{};
        obj.fs = fs;
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v = get_fat(&obj, c);
            if (v == CL_ERR) {
                return FR_DISK_ERR;
            }
            if (v == 0) {
                n++;
            }
        }
    }
    *nfree = n;
    return FR_OK;
}

// Open-object table: only files open for writing are recorded.
FRESULT chk_lock(const FF_DIR *dp, bool write) {
    FATFS *fs = dp->obj.fs;
    for (const FF_LOCK &l : fs->locks) {
        // An entry is known by its directory's cluster and its offset there. A match refuses
        // reading as well as writing, since recorded files are open for writing.
        if (l.owner && l.clu == lock_clu(dp) && l.ofs == lock_ofs(dp)) {
            return FR_LOCKED;
        }
    }
    if (write && enq_lock(fs) < 0) {
        return FR_TOO_MANY_OPEN_FILES;
    }
    return FR_OK;
}

// Finds a free slot but does not reserve it; the slot counts as taken once inc_lock stores an
// owner.
int enq_lock(FATFS *fs) {
    for (int i = 0; i < FF_FS_LOCK; i++) {
        if (!fs->locks[i].owner) {
            return i;
        }
    }
    return -1;
}

// Records nothing, and reports nothing, when the table is full. Call chk_lock with write set
// beforehand, which refuses the open in that case.
void inc_lock(FATFS *fs, const FF_DIR *dp, const void *owner) {
    int i = enq_lock(fs);
    if (i >= 0) {
        fs->locks[i] = FF_LOCK{lock_clu(dp), lock_ofs(dp), owner};
    }
}

// Clears every slot held by this owner. An owner with no slot leaves the table as it was.
void dec_lock(FATFS *fs, const void *owner) {
    for (FF_LOCK &l : fs->locks) {
        if (l.owner == owner) {
            l = FF_LOCK{0, 0, nullptr};
        }
    }
}

}  // namespace ff
