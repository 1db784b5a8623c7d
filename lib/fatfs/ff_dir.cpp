// Directory tables: walking, long and short names, exFAT entry sets, path resolution.
#include "lib/fatfs/ff_impl.h"

namespace ff {

static bool is_sep(TCHAR c) {
    return c == '/' || c == '\\';
}

// Points into the volume's single sector window, so the pointer is good only until the window
// moves. Fetch it again after each dir_next, dir_sdi or move_window.
BYTE *dir_entry(FF_DIR *dp) {
    return dp->obj.fs->win + dp->dofs;
}

DWORD ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD cl = ld16(dir + DIR_FstClusLO);
    // The high half counts on FAT32 alone; on FAT12 and FAT16 those two bytes are not part of the
    // cluster number.
    if (fs->fs_type == FS_FAT32) {
        cl |= (DWORD)ld16(dir + DIR_FstClusHI) << 16;
    }
    return cl;
}

// Changes bytes in the window without setting wflag; the caller must set it or the change may
// never reach the disk.
void st_clust(FATFS *fs, BYTE *dir, DWORD cl) {
    st16(dir + DIR_FstClusLO, (WORD)cl);
    if (fs->fs_type == FS_FAT32) {
        st16(dir + DIR_FstClusHI, (WORD)(cl >> 16));
    }
}

static DWORD max_dir(const FATFS *fs) {
    return fs->fs_type == FS_EXFAT ? MAX_DIR_EX : MAX_DIR;
}

// Places dp on the entry at byte offset ofs by following the directory's chain from its start.
// With 512-byte sectors and 4096-byte clusters, offset 4640 takes one chain step, leaving 544:
// sector 1 of that cluster, dofs 32. Offsets that are not a multiple of 32 or lie past the size
// limit give FR_INT_ERR.
FRESULT dir_sdi(FF_DIR *dp, DWORD ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= max_dir(fs) || ofs % 32) {
        return FR_INT_ERR;
    }
    // Stored now because ofs is reduced below to an offset within the cluster.
    dp->dptr = ofs;
    dp->err = 0;
    DWORD clst = dp->obj.sclust;
    // dirbase means two things: on FAT32 and exFAT it is the root's start cluster, on FAT12 and
    // FAT16 the first sector of a fixed root area. A cluster still 0 after this step therefore
    // means that fixed area.
    if (clst == 0 && fs->fs_type >= FS_FAT32) {
        clst = fs->dirbase;
    }
    if (clst == 0) {
        if (ofs / 32 >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->sect = fs->dirbase;
    } else {
        DWORD csz = cluster_bytes(fs);
        walk_reset(&dp->walk, clst);
        while (ofs >= csz) {
            clst = walk_next(&dp->obj, &dp->walk, clst);
            if (clst == CL_ERR) {
                return FR_DISK_ERR;
            }
            if (!valid_cluster(fs, clst)) {
                return FR_INT_ERR;
            }
            ofs -= csz;
        }
        dp->sect = clst2sect(fs, clst);
        if (!dp->sect) {
            return FR_INT_ERR;
        }
    }
    dp->clust = clst;
    dp->sect += ofs / SS;
    dp->dofs = ofs % SS;
    return move_window(fs, dp->sect);
}

// Moves dp one entry on and loads its sector. At the end of the table it returns FR_NO_FILE and
// sets sect to 0, which makes later calls return the same; dptr keeps the last entry's offset.
// With stretch set, a full cluster chain is extended instead, but the fixed FAT12/16 root cannot
// grow.
FRESULT dir_next(FF_DIR *dp, bool stretch) {
    FATFS *fs = dp->obj.fs;
    if (!dp->sect) {
        return FR_NO_FILE;
    }
    DWORD ofs = dp->dptr + 32;
    if (ofs >= max_dir(fs)) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    // Within a sector only the offsets change; the sector and cluster are worked out again just at
    // a boundary. With 8 sectors of 512 bytes per cluster, offset 4096 is sector 8, and 8 % 8 == 0
    // asks for the next cluster.
    if (ofs % SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / 32 >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((ofs / SS) % fs->csize == 0) {
            DWORD clst = walk_next(&dp->obj, &dp->walk, dp->clust);
            if (clst == CL_ERR) {
                return FR_DISK_ERR;
            }
            if (clst == CL_END) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(&dp->obj, dp->clust);
                // create_chain gives 0 when there is no cluster to add, so a full volume shows up
                // as FR_DENIED.
                if (clst == 0) {
                    return FR_DENIED;
                }
                if (clst == CL_ERR) {
                    return FR_DISK_ERR;
                }
                if (clst == CL_BAD) {
                    return FR_INT_ERR;
                }
                // The new cluster must be zeroed before use: a zero first byte is the end mark,
                // while old file data would be read as entries.
                FRESULT res = clear_cluster(fs, clst);
                if (res != FR_OK) {
                    return res;
                }
                if (fs->fs_type == FS_EXFAT) {
                    // The larger size exists in memory only. Bit 4 of stat notes that, and
                    // update_parent_dir writes the size and clears the bit.
                    dp->obj.objsize += cluster_bytes(fs);
                    dp->obj.stat |= 4;
                }
            } else if (!valid_cluster(fs, clst)) {
                return FR_INT_ERR;
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dofs = ofs % SS;
    return move_window(fs, dp->sect);
}

// Finds n free consecutive entries, growing the directory when needed; leaves dp on the last.
// A set of entries that fits in a sector is kept inside one, so that a single write stores or
// removes it and a cut never leaves half of it.
static FRESULT dir_alloc(FF_DIR *dp, UINT n) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    UINT nfree = 0;
    bool whole = n <= SS / 32;
    while (res == FR_OK) {
        // Starts the count again at a sector start so the set does not straddle it. For a set of 3
        // with entries 14 and 15 free in a 16-entry sector, the set goes to 16, 17 and 18.
        if (whole && dp->dofs == 0) {
            nfree = 0;
        }
        BYTE c = dir_entry(dp)[0];
        // An exFAT entry is unused when its top bit is clear, which covers the end mark 0 too; FAT
        // has a separate mark for deleted entries.
        bool unused = fs->fs_type == FS_EXFAT ? !(c & 0x80) : (c == DDEM || c == 0);
        if (unused) {
            if (++nfree == n) {
                break;
            }
        } else {
            nfree = 0;
        }
        res = dir_next(dp, true);
    }
    // Even with stretch on, dir_next can run out: the FAT12/16 root is full or the size limit is
    // reached.
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// ---- FAT long names ----

static constexpr BYTE lfn_ofs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Whether unit uc may stand at index i of a long name: a name of the longest length still has
// its terminator in the slot after its last unit.
static bool lfn_slot(UINT i, WCHAR uc) {
    return i < FF_MAX_LFN || (i == FF_MAX_LFN && uc == 0);
}

// Compares one long-name entry with its 13 units of lfn, ignoring case. Entry 2 covers units 13 to
// 25, so for a 15-unit name it holds two units, the terminator and ten 0xFFFF fillers; anything
// else after the terminator is a mismatch.
static bool cmp_lfn(const WCHAR *lfn, const BYTE *dir) {
    if (ld16(dir + LDIR_FstClusLO) != 0) {
        return false;
    }
    // An order number of 0 wraps i to a huge value, which lfn_slot refuses before lfn is read.
    UINT i = ((dir[LDIR_Ord] & 0x3F) - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld16(dir + lfn_ofs[s]);
        if (wc) {
            if (!lfn_slot(i, uc) || wtoupper(uc) != wtoupper(lfn[i++])) {
                return false;
            }
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A last entry with all 13 slots used has no terminator, so the sought name must end here as
    // well; otherwise a stored 13-unit name would match a 14-unit one beginning the same way.
    return !((dir[LDIR_Ord] & LLEF) && wc && lfn[i]);
}

// Copies one entry's units to their place in lfn. Entries are stored last part first, so the
// buffer fills from its end and holds a whole name only after entry 1 has been taken.
static bool pick_lfn(WCHAR *lfn, const BYTE *dir) {
    if (ld16(dir + LDIR_FstClusLO) != 0) {
        return false;
    }
    UINT ord = dir[LDIR_Ord] & 0x3F;
    // Twenty entries are enough for the longest name; lfn_slot still bounds the units inside the
    // last one.
    if (ord == 0 || ord > 20) {
        return false;
    }
    UINT i = (ord - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld16(dir + lfn_ofs[s]);
        if (wc) {
            if (!lfn_slot(i, uc)) {
                return false;
            }
            lfn[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A name whose length is a multiple of 13 is stored without a terminator, so it is added here.
    if ((dir[LDIR_Ord] & LLEF) && wc) {
        lfn[i] = 0;
    }
    return true;
}

// Writes entry number ord of the name into the window; the caller sets wflag. sum is the checksum
// of the short name, by which readers tie the long entries to the short one that follows.
static void put_lfn(const WCHAR *lfn, BYTE *dir, BYTE ord, BYTE sum) {
    dir[LDIR_Chksum] = sum;
    dir[LDIR_Attr] = AM_LFN;
    dir[LDIR_Type] = 0;
    st16(dir + LDIR_FstClusLO, 0);
    UINT i = (ord - 1) * 13;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; s++) {
        if (wc != 0xFFFF) {
            wc = lfn[i++];
        }
        st16(dir + lfn_ofs[s], wc);
        // The terminator is written once, then the remaining slots get 0xFFFF, as cmp_lfn and
        // pick_lfn demand.
        if (!wc) {
            wc = 0xFFFF;
        }
    }
    // Marks the last part of the name, also when the name exactly fills this entry and no
    // terminator was written.
    if (wc == 0xFFFF || !lfn[i]) {
        ord |= LLEF;
    }
    dir[LDIR_Ord] = ord;
}

static UINT lfn_len(const WCHAR *lfn) {
    UINT n = 0;
    while (lfn[n]) {
        n++;
    }
    return n;
}

// Short name with a numeric tail: "~1" to "~5", then a hash of the long name.
static void gen_numname(BYTE *dst, const BYTE *src, const WCHAR *lfn, UINT seq) {
    std::memcpy(dst, src, 11);
    // From the sixth try on, the tail is a 16-bit hash of the long name seeded with seq, so many
    // similar names do not have to be probed one number at a time.
    if (seq > 5) {
        DWORD sreg = seq;
        for (const WCHAR *p = lfn; *p; p++) {
            WCHAR wc = *p;
            for (int i = 0; i < 16; i++) {
                sreg = (sreg << 1) + (wc & 1);
                wc >>= 1;
                if (sreg & 0x10000) {
                    sreg ^= 0x11021;
                }
            }
        }
        seq = (UINT)sreg & 0xFFFF;
    }
    BYTE ns[8];
    UINT i = 7;
    // Builds the tail from the right in hexadecimal: seq 1 gives "~1" in ns[6] and ns[7]. The body
    // is then cut to make room, so LONGNAME becomes LONGNA~1, while AB becomes AB~1 padded with
    // spaces.
    do {
        BYTE c = (BYTE)((seq % 16) + '0');
        ns[i--] = c > '9' ? (BYTE)(c + 7) : c;
        seq /= 16;
    } while (seq && i);
    ns[i] = '~';
    UINT j = 0;
    while (j < i && dst[j] != ' ') {
        j++;
    }
    do {
        dst[j++] = i < 8 ? ns[i++] : ' ';
    } while (j < 8);
}

// ---- exFAT entry sets ----

static WORD xdir_sum(const BYTE *dir) {
    // Trusts the entry count in the set, so load_xdir checks it against the size of dirbuf before
    // calling here.
    UINT szblk = (dir[XDIR_NumSec] + 1) * 32;
    WORD sum = 0;
    for (UINT i = 0; i < szblk; i++) {
        // Leaves out both bytes of the checksum field: one through this increment, one through the
        // loop's own.
        if (i == XDIR_SetSum) {
            i++;
            continue;
        }
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + dir[i]);
    }
    return sum;
}

// Loads the entry set that starts at dp's entry into fs->dirbuf; leaves dp on its last entry.
FRESULT load_xdir(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    BYTE *d = fs->dirbuf;
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) {
        return res;
    }
    std::memcpy(d, dir_entry(dp), 32);
    if (d[0] != ET_FILEDIR) {
        return FR_INT_ERR;
    }
    UINT sz = (d[XDIR_NumSec] + 1) * 32;
    // A set has a file entry, a stream entry and at least one name entry. The upper limit is the
    // 19 entries of dirbuf: 2 plus 17 name entries of 15 units, enough for 255 units.
    if (sz < 3 * 32 || sz > sizeof fs->dirbuf) {
        return FR_INT_ERR;
    }
    dp->blk_ofs = dp->dptr;
    for (UINT i = 32; i < sz; i += 32) {
        res = dir_next(dp, false);
        if (res != FR_OK) {
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
        std::memcpy(d + i, dir_entry(dp), 32);
        // Both top bits must be set: in use, and secondary. A missing one means the set was cut
        // short or another set begins here.
        if ((d[i] & 0xC0) != 0xC0) {
            return FR_INT_ERR;
        }
    }
    UINT nlen = d[XDIR_NumName];
    // The name must fit in the entries present: 16 units need (16 + 14) / 15 = 2 name entries, so
    // sz has to be at least 128.
    if (d[32] != ET_STREAM || nlen == 0 || sz < 64 + (nlen + 14) / 15 * 32) {
        return FR_INT_ERR;
    }
    for (UINT i = 64; i < 64 + (nlen + 14) / 15 * 32; i += 32) {
        if (d[i] != ET_FILENAME) {
            return FR_INT_ERR;
        }
    }
    if (xdir_sum(d) != ld16(d + XDIR_SetSum)) {
        return FR_INT_ERR;
    }
    return FR_OK;
}

// Reads the name of the loaded entry set into lfn (NUL-terminated).
static void xdir_name(const BYTE *d, WCHAR *lfn) {
    UINT nlen = d[XDIR_NumName];
    for (UINT i = 0; i < nlen; i++) {
        // Each name entry has 2 header bytes and 15 units: unit 17 is slot 2 of the second one, at
        // byte 64 + 32 + 2 + 4 = 102.
        lfn[i] = ld16(d + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
    }
    lfn[nlen] = 0;
}

// Writes the entry set in fs->dirbuf back at dp->blk_ofs. Only sectors whose bytes change are
// written. A new set (primary entry still marked unused) becomes visible with its last write:
// a cut before that leaves no half-written set in use.
FRESULT store_xdir(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    BYTE *d = fs->dirbuf;
    bool fresh = d[0] == (ET_FILEDIR & 0x7F);
    // The checksum must cover the set as it will finally stand, so the in-use mark is put in for
    // the sum and taken out again below for a fresh set.
    d[0] = ET_FILEDIR;
    st16(d + XDIR_SetSum, xdir_sum(d));
    UINT n = d[XDIR_NumSec] + 1;
    if (fresh) {
        d[0] = ET_FILEDIR & 0x7F;
    }
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    for (UINT i = 0; res == FR_OK; i++) {
        if (std::memcmp(dir_entry(dp), d + i * 32, 32)) {
            std::memcpy(dir_entry(dp), d + i * 32, 32);
            fs->wflag = 1;
        }
        if (i + 1 == n) {
            break;
        }
        res = dir_next(dp, false);
    }
    // The secondary entries and the checksum are in place by now; going back to the first entry
    // and setting its mark is the step that publishes the set.
    if (res == FR_OK && fresh) {
        d[0] = ET_FILEDIR;
        res = dir_sdi(dp, dp->blk_ofs);
        if (res == FR_OK) {
            dir_entry(dp)[0] = ET_FILEDIR;
            fs->wflag = 1;
        }
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Builds a new set in memory from the name alone: a 20-unit name takes 2 name entries, so NumSec
// is 3. Attributes, times, cluster and sizes stay zero for the caller to fill in before
// store_xdir.
static void create_xdir(BYTE *d, const WCHAR *lfn) {
    std::memset(d, 0, 19 * 32);
    UINT nlen = lfn_len(lfn);
    UINT nent = (nlen + 14) / 15;
    d[0] = ET_FILEDIR & 0x7F;  // not in use until store_xdir has written the whole set
    d[XDIR_NumSec] = (BYTE)(1 + nent);
    d[32] = ET_STREAM;
    d[XDIR_GenFlags] = 0x01;
    d[XDIR_NumName] = (BYTE)nlen;
    st16(d + XDIR_NameHash, xname_sum(lfn));
    for (UINT i = 0; i < nent; i++) {
        d[64 + i * 32] = ET_FILENAME;
    }
    for (UINT i = 0; i < nlen; i++) {
        st16(d + 64 + (i / 15) * 32 + 2 + (i % 15) * 2, lfn[i]);
    }
}

void init_xdir_obj(FFOBJID *obj, const FF_DIR *dp) {
    const BYTE *d = dp->obj.fs->dirbuf;
    // Taken before obj is written because follow_path_ex passes dp's own obj as the target;
    // assigning sclust first would lose the position of the containing directory.
    DWORD c_scl = dp->obj.sclust, c_size = (DWORD)dp->obj.objsize, c_ofs = dp->blk_ofs;
    BYTE c_stat = dp->obj.stat & 2;
    obj->sclust = ld32(d + XDIR_FstClus);
    obj->objsize = ld64(d + XDIR_FileSize);
    obj->stat = d[XDIR_GenFlags] & 2;
    obj->attr = (BYTE)(ld16(d + XDIR_Attr) & AM_MASK);
    obj->c_scl = c_scl;
    obj->c_size = c_size;
    obj->c_stat = c_stat;
    obj->c_ofs = c_ofs;
}

// Loads the entry set of obj (a file or directory of an exFAT volume) into fs->dirbuf.
FRESULT load_obj_xdir(FF_DIR *dp, const FFOBJID *obj) {
    std::memset(dp, 0, sizeof *dp);
    dp->obj.fs = obj->fs;
    dp->obj.sclust = obj->c_scl;
    dp->obj.objsize = obj->c_size;
    dp->obj.stat = obj->c_stat;
    FRESULT res = dir_sdi(dp, obj->c_ofs);
    if (res == FR_OK) {
        res = load_xdir(dp);
    }
    return res;
}

// After an exFAT directory grew, records its new size in its own entry set.
FRESULT update_parent_dir(FF_DIR *dp) {
    // Only a directory that dir_next has stretched has bit 4 set. The root, with start cluster 0,
    // has no entry set to hold a size.
    if (dp->obj.fs->fs_type != FS_EXFAT || !(dp->obj.stat & 4) || dp->obj.sclust == 0) {
        return FR_OK;
    }
    FF_DIR pd;
    // Replaces the contents of fs->dirbuf, so a caller must not have a set of its own waiting
    // there.
    FRESULT res = load_obj_xdir(&pd, &dp->obj);
    if (res != FR_OK) {
        return res;
    }
    BYTE *d = dp->obj.fs->dirbuf;
    st64(d + XDIR_FileSize, dp->obj.objsize);
    st64(d + XDIR_ValidFileSize, dp->obj.objsize);
    d[XDIR_GenFlags] = (BYTE)(0x01 | (dp->obj.stat & 2));
    res = store_xdir(&pd);
    // The bit is cleared only after a successful write, so the pending size is not forgotten on
    // failure.
    if (res == FR_OK) {
        dp->obj.stat &= (BYTE)~4;
    }
    return res;
}

// ---- reading and finding entries ----

// Loads the set at dp for a scan. A set that does not hold together (a bad checksum after a
// cut, or damage) is passed over: FR_NO_FILE, with dp left on its primary entry.
static FRESULT load_xdir_or_skip(FF_DIR *dp) {
    // load_xdir moves dp as it reads. Returning to the primary entry lets the scan go on entry by
    // entry, so a good set that begins soon after a broken one is still found.
    DWORD at = dp->dptr;
    FRESULT res = load_xdir(dp);
    if (res == FR_INT_ERR) {
        res = dir_sdi(dp, at);
        return res == FR_OK ? FR_NO_FILE : res;
    }
    return res;
}

// Stops at the next file or directory, or with vol set at the volume label, starting with dp's
// current entry. On success dp stands on the short entry or the last entry of the exFAT set, with
// the name in lfnbuf or dirbuf. At the end and on errors sect becomes 0, so another call returns
// FR_NO_FILE.
FRESULT dir_read(FF_DIR *dp, bool vol) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    // ord is the number of the long-name entry expected next: 0 means the name is complete, 0xFF
    // that there is none or the sequence broke. A two-part name sets it to 2, then 1, then 0 just
    // before the short entry.
    BYTE ord = 0xFF, sum = 0xFF;
    while (dp->sect) {
        // Open files share the window, so another call may have replaced the sector since the last
        // step.
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        BYTE *e = dir_entry(dp);
        BYTE c = e[0];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            if (vol) {
                if (c == ET_VLABEL) {
                    break;
                }
            } else if (c == ET_FILEDIR) {
                res = load_xdir_or_skip(dp);
                if (res == FR_OK) {
                    dp->obj.attr = (BYTE)(ld16(fs->dirbuf + XDIR_Attr) & AM_MASK);
                    break;
                }
                if (res != FR_NO_FILE) {
                    break;
                }
            }
        } else {
            BYTE a = e[DIR_Attr] & AM_MASK;
            if (a == AM_LFN) {
                if (!vol && c != DDEM) {
                    if (c & LLEF) {
                        sum = e[LDIR_Chksum];
                        c &= (BYTE)~LLEF;
                        ord = c;
                        dp->blk_ofs = dp->dptr;
                    }
                    ord = (c == ord && sum == e[LDIR_Chksum] && pick_lfn(fs->lfnbuf, e)) ? (BYTE)(ord - 1) : 0xFF;
                } else {
                    ord = 0xFF;
                }
            } else if (c == DDEM || (c == '.' && !vol) || ((a & ~AM_ARC) == AM_VOL) != vol || (!vol && (a & AM_VOL))) {
                ord = 0xFF;
            } else {
                // Long entries count only if complete and if their checksum fits this short entry.
                // Leftovers of a name whose short entry was replaced fail here, and 0xFFFFFFFF
                // then means there is no long name.
                if (vol || ord != 0 || sum != sum_sfn(e)) {
                    dp->blk_ofs = 0xFFFFFFFF;
                }
                dp->obj.attr = a;
                break;
            }
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            break;
        }
    }
    if (res != FR_OK) {
        dp->sect = 0;
    }
    return res;
}

// Looks from the start of the directory for the name create_name left in lfnbuf and fn. On success
// dp stands on the short entry, or on the last entry of the exFAT set with that set in dirbuf, and
// obj.attr holds the attributes while obj still describes the directory searched.
FRESULT dir_find(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_EXFAT) {
        UINT nlen = lfn_len(fs->lfnbuf);
        while (res == FR_OK) {
            BYTE c = dir_entry(dp)[0];
            if (c == 0) {
                return FR_NO_FILE;
            }
            if (c == ET_FILEDIR) {
                res = load_xdir_or_skip(dp);
                if (res != FR_OK && res != FR_NO_FILE) {
                    return res;
                }
                const BYTE *d = fs->dirbuf;
                // Lengths are compared first because the loop below looks at nlen units only and
                // would accept a longer name with the same beginning.
                if (res == FR_OK && d[XDIR_NumName] == nlen) {
                    UINT i = 0;
                    for (; i < nlen; i++) {
                        WCHAR wc = ld16(d + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
                        if (wtoupper(wc) != wtoupper(fs->lfnbuf[i])) {
                            break;
                        }
                    }
                    if (i == nlen) {
                        dp->obj.attr = (BYTE)(ld16(d + XDIR_Attr) & AM_MASK);
                        return FR_OK;
                    }
                }
            }
            res = dir_next(dp, false);
        }
        return res;
    }
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    // dir_register sets NS_NOLFN while it tries numbered short names, where only the 11 short-name
    // bytes matter.
    bool use_lfn = !(dp->fn[NSFLAG] & NS_NOLFN);
    while (res == FR_OK) {
        BYTE *e = dir_entry(dp);
        BYTE c = e[0];
        if (c == 0) {
            return FR_NO_FILE;
        }
        BYTE a = e[DIR_Attr] & AM_MASK;
        if (c == DDEM || ((a & AM_VOL) && a != AM_LFN)) {
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        } else if (a == AM_LFN) {
            if (use_lfn) {
                if (c & LLEF) {
                    sum = e[LDIR_Chksum];
                    c &= (BYTE)~LLEF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == e[LDIR_Chksum] && cmp_lfn(fs->lfnbuf, e)) ? (BYTE)(ord - 1) : 0xFF;
            }
        } else {
            if (use_lfn && ord == 0 && sum == sum_sfn(e)) {
                dp->obj.attr = a;
                return FR_OK;
            }
            // A short name made with losses does not identify the file: "a+b" turns into A_B,
            // which may be another file's name. Such a lookup can match by long name only.
            if (!(dp->fn[NSFLAG] & NS_LOSS) && !std::memcmp(e, dp->fn, 11)) {
                dp->blk_ofs = 0xFFFFFFFF;
                dp->obj.attr = a;
                return FR_OK;
            }
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        res = dir_next(dp, false);
    }
    return res;
}

// A set placed at a sector start may leave end-of-directory marks behind it in the sector
// before; they become unused entries, since nothing in use may follow the end mark.
static FRESULT keep_end_mark_last(FF_DIR *dp) {
    DWORD at = dp->blk_ofs;
    // dir_alloc can leave a gap only when the set begins at a sector start. Offset 0 has no sector
    // before it.
    if (at == 0 || at % SS) {
        return FR_OK;
    }
    FRESULT res = dir_sdi(dp, at - SS);
    for (UINT i = 0; res == FR_OK; i++) {
        // Scans stop at a zero byte, so a mark left in this sector would hide the set that follows
        // it. dp ends up in this earlier sector, and the caller must position it again.
        BYTE *e = dir_entry(dp);
        if (e[0] == 0) {
            e[0] = dp->obj.fs->fs_type == FS_EXFAT ? (BYTE)(ET_FILEDIR & 0x7F) : DDEM;
            dp->obj.fs->wflag = 1;
        }
        if (i + 1 == SS / 32) {
            break;
        }
        res = dir_next(dp, false);
    }
    return res;
}

// Adds the name left in lfnbuf and fn to the directory in dp->obj; it does not check that the name
// is free. On FAT the entries are written with attributes, cluster and size zero for the caller to
// fill in. On exFAT the set is only prepared in dirbuf and takes effect when the caller runs
// store_xdir.
FRESULT dir_register(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    if (dp->fn[NSFLAG] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    UINT len = lfn_len(fs->lfnbuf);
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        // One entry per 15 units, plus the file entry and the stream entry.
        UINT n_ent = (len + 14) / 15 + 2;
        res = dir_alloc(dp, n_ent);
        if (res != FR_OK) {
            return res;
        }
        dp->blk_ofs = dp->dptr - 32 * (n_ent - 1);
        // Both calls come before create_xdir: update_parent_dir loads the parent's set into the
        // same dirbuf and would wipe out the new one.
        if ((res = keep_end_mark_last(dp)) != FR_OK || (res = update_parent_dir(dp)) != FR_OK) {
            return res;
        }
        create_xdir(fs->dirbuf, fs->lfnbuf);
        return FR_OK;
    }
    BYTE sn[12];
    std::memcpy(sn, dp->fn, 12);
    if (sn[NSFLAG] & NS_LOSS) {
        // Replacing all flags also drops NS_LOSS, which would otherwise stop dir_find from
        // comparing short names. The saved flags come back once a name is found.
        dp->fn[NSFLAG] = NS_NOLFN;
        UINT n;
        // FR_NO_FILE means the candidate is free. After 99 taken names the call gives up with
        // FR_DENIED.
        for (n = 1; n < 100; n++) {
            gen_numname(dp->fn, sn, fs->lfnbuf, n);
            res = dir_find(dp);
            if (res != FR_OK) {
                break;
            }
        }
        if (n == 100) {
            return FR_DENIED;
        }
        if (res != FR_NO_FILE) {
            return res;
        }
        dp->fn[NSFLAG] = sn[NSFLAG];
    }
    // One entry per 13 units plus the short one: a 20-unit name takes (20 + 12) / 13 + 1 = 3. A
    // name that needs no long form takes one.
    UINT n_ent = (sn[NSFLAG] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = dir_alloc(dp, n_ent);
    if (res == FR_OK) {
        // Saved because keep_end_mark_last moves dp.
        DWORD last = dp->dptr;
        dp->blk_ofs = last - 32 * (n_ent - 1);
        res = keep_end_mark_last(dp);
        if (res == FR_OK) {
            res = dir_sdi(dp, last);
        }
    }
    // From here n_ent counts the long entries alone. They are written highest number first, and
    // the last dir_next leaves dp on the slot for the short entry.
    if (res == FR_OK && --n_ent) {
        res = dir_sdi(dp, dp->dptr - n_ent * 32);
        if (res == FR_OK) {
            BYTE sum = sum_sfn(dp->fn);
            do {
                put_lfn(fs->lfnbuf, dir_entry(dp), (BYTE)n_ent, sum);
                fs->wflag = 1;
                res = dir_next(dp, false);
            } while (res == FR_OK && --n_ent);
        }
    }
    if (res == FR_OK) {
        BYTE *e = dir_entry(dp);
        std::memset(e, 0, 32);
        std::memcpy(e, dp->fn, 11);
        // Keeps the all-lower-case marks of body and extension, which get_fileinfo uses to restore
        // the spelling.
        e[DIR_NTres] = dp->fn[NSFLAG] & (NS_BODY | NS_EXT);
        fs->wflag = 1;
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Writes a new spelling over the entry dir_find has just found, with the new name in lfnbuf and
// fn. It works only if the new name takes the same number of entries; otherwise it returns FR_OK
// with *done false and nothing changed, and the caller has to go another way.
FRESULT dir_respell(FF_DIR *dp, bool *done) {
    FATFS *fs = dp->obj.fs;
    UINT len = lfn_len(fs->lfnbuf);
    *done = false;
    if (fs->fs_type == FS_EXFAT) {
        BYTE *d = fs->dirbuf;  // the set dir_find loaded
        if (d[XDIR_NumName] != len) {
            return FR_OK;
        }
        for (UINT i = 0; i < len; i++) {
            st16(d + 64 + (i / 15) * 32 + 2 + (i % 15) * 2, fs->lfnbuf[i]);
        }
        if (!(d[XDIR_Attr] & AM_DIR)) {
            d[XDIR_Attr] |= AM_ARC;
        }
        *done = true;
        return store_xdir(dp);
    }
    // Entries held now, the short one included: from offset 96 to 160 there are 64 / 32 + 1 = 3.
    UINT had = dp->blk_ofs == 0xFFFFFFFF ? 1 : (dp->dptr - dp->blk_ofs) / 32 + 1;
    UINT needs = (dp->fn[NSFLAG] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    if (had != needs) {
        return FR_OK;
    }
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) {
        return res;
    }
    // Must be read before dp moves to the long entries, which need the checksum of the short name
    // that is staying.
    BYTE sum = sum_sfn(dir_entry(dp));  // the short name stays: it already fits the new name
    if (needs > 1) {
        res = dir_sdi(dp, dp->blk_ofs);
        for (UINT ord = needs - 1; res == FR_OK && ord; ord--) {
            put_lfn(fs->lfnbuf, dir_entry(dp), (BYTE)ord, sum);
            fs->wflag = 1;
            res = dir_next(dp, false);
        }
    }
    if (res == FR_OK) {
        BYTE *e = dir_entry(dp);
        e[DIR_NTres] = dp->fn[NSFLAG] & (NS_BODY | NS_EXT);
        if (!(e[DIR_Attr] & AM_DIR)) {
            e[DIR_Attr] |= AM_ARC;
        }
        fs->wflag = 1;
        *done = true;
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Marks the entries of dp's name as unused; the clusters of the file are not touched. dp must
// stand where dir_find or dir_read left it, with blk_ofs giving the first entry of the name.
FRESULT dir_remove(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT) {
        FRESULT res = dir_sdi(dp, dp->blk_ofs);
        // The count is read from the disk entry, so dirbuf may hold another set by now.
        UINT n = res == FR_OK ? dir_entry(dp)[XDIR_NumSec] + 1u : 0u;
        for (UINT i = 0; res == FR_OK; i++) {
            dir_entry(dp)[0] &= 0x7F;
            fs->wflag = 1;
            if (i + 1 == n) {
                break;
            }
            res = dir_next(dp, false);
        }
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    // dir_sdi overwrites dptr, so the offset of the short entry is kept as the place to stop.
    DWORD last = dp->dptr;
    FRESULT res = dp->blk_ofs == 0xFFFFFFFF ? move_window(fs, dp->sect) : dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        dir_entry(dp)[0] = DDEM;
        fs->wflag = 1;
        if (dp->dptr >= last) {
            break;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// UTF-16 name to UTF-8; false when it does not fit in len bytes with its terminator.
static bool lfn_to_utf8(const WCHAR *lfn, TCHAR *out, UINT len) {
    UINT di = 0;
    for (UINT si = 0; lfn[si]; si++) {
        DWORD uc = lfn[si];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        // Looking one unit ahead stays in bounds because the current unit is not the terminator.
        if (uc >= 0xD800 && uc <= 0xDBFF && lfn[si + 1] >= 0xDC00 && lfn[si + 1] <= 0xDFFF) {
            uc = 0x10000 + ((uc - 0xD800) << 10) + (lfn[si + 1] - 0xDC00);
            si++;
        } else if (uc >= 0xD800 && uc <= 0xDFFF) {
            // Half a pair on its own has no code point and becomes U+FFFD.
            uc = 0xFFFD;
        }
        UINT n = put_utf8(uc, out + di, len - 1 - di);
        // Nothing was written for lack of room; the output is emptied so that no cut-off name gets
        // out.
        if (!n) {
            out[0] = 0;
            return false;
        }
        di += n;
    }
    out[di] = 0;
    return true;
}

// Describes the entry dp stands on; on exFAT dirbuf must still hold its set. With sect 0, the end
// of the directory, both names are empty and the other fields are left as they were.
void get_fileinfo(FF_DIR *dp, FILINFO *fno) {
    FATFS *fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (!dp->sect) {
        return;
    }
    if (fs->fs_type == FS_EXFAT) {
        const BYTE *d = fs->dirbuf;
        xdir_name(d, fs->lfnbuf);
        if (!lfn_to_utf8(fs->lfnbuf, fno->fname, sizeof fno->fname)) {
            fno->fname[0] = '?';
            fno->fname[1] = 0;
        }
        fno->fattrib = (BYTE)(ld16(d + XDIR_Attr) & AM_MASK);
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(d + XDIR_FileSize);
        DWORD t = ld32(d + XDIR_ModTime);
        fno->ftime = (WORD)t;
        fno->fdate = (WORD)(t >> 16);
        return;
    }
    if (dp->blk_ofs != 0xFFFFFFFF) {
        // Gather the long name again from its entries (a lookup only compared them).
        DWORD sfn_ofs = dp->dptr;
        bool ok = dir_sdi(dp, dp->blk_ofs) == FR_OK;
        while (ok && dp->dptr < sfn_ofs) {
            ok = pick_lfn(fs->lfnbuf, dir_entry(dp)) && dir_next(dp, false) == FR_OK;
        }
        // Goes back to the short entry if gathering stopped early, since the attributes, size and
        // times are read from there.
        if (dp->dptr != sfn_ofs && dir_sdi(dp, sfn_ofs) != FR_OK) {
            return;
        }
        // If the long name is damaged or does not fit, fname stays empty and the short name is
        // used below.
        if (ok) {
            lfn_to_utf8(fs->lfnbuf, fno->fname, sizeof fno->fname);
        }
    } else if (move_window(fs, dp->sect) != FR_OK) {
        return;
    }
    const BYTE *e = dir_entry(dp);
    UINT ai = 0, fi = 0;
    bool use_sfn = !fno->fname[0];
    for (UINT i = 0; i < 11; i++) {
        BYTE c = e[i];
        if (c == ' ') {
            continue;
        }
        // A first byte equal to the deleted mark is stored as RDDEM; create_name makes that swap
        // and this undoes it.
        if (c == RDDEM && i == 0) {
            c = DDEM;
        }
        // Spaces are skipped above, so the dot is added only when the extension has a first
        // character.
        if (i == 8) {
            fno->altname[ai++] = '.';
            if (use_sfn) fno->fname[fi++] = '.';
        }
        WCHAR wc = oem2uni(c);
        ai += put_utf8(wc, fno->altname + ai, sizeof fno->altname - 1 - ai);
        if (use_sfn) {
            // The case marks affect fname alone; altname keeps the stored capitals.
            if (wc >= 'A' && wc <= 'Z' && (e[DIR_NTres] & (i >= 8 ? NS_EXT : NS_BODY))) {
                wc = (WCHAR)(wc + 0x20);
            }
            fi += put_utf8(wc, fno->fname + fi, sizeof fno->fname - 1 - fi);
        }
    }
    fno->altname[ai] = 0;
    if (use_sfn) {
        fno->fname[fi] = 0;
    }
    fno->fattrib = e[DIR_Attr] & AM_MASK;
    fno->fsize = ld32(e + DIR_FileSize);
    fno->ftime = ld16(e + DIR_ModTime);
    fno->fdate = ld16(e + DIR_ModTime + 2);
}

// ---- names from paths ----

static void put_sfn_char(FF_DIR *dp, UINT i, DWORD wc, BYTE &cf, BYTE &b, BYTE lowbit) {
    // Characters outside ASCII always call for a long name. One that the code page lacks also
    // becomes '_' and marks the short name as lossy.
    if (wc >= 0x80) {
        BYTE oem = uni2oem(wtoupper((WCHAR)wc));
        cf |= NS_LFN;
        if (!oem) {
            oem = '_';
            cf |= NS_LOSS;
        }
        wc = oem;
    } else if (std::strchr("+,;=[]", (int)wc)) {
        wc = '_';
        cf |= NS_LOSS | NS_LFN;
    } else if (wc >= 'A' && wc <= 'Z') {
        // Records the case seen in b: lowbit for lower case, the next bit for upper case.
        // create_name later detects mixed case by finding both bits set.
        b |= (BYTE)(lowbit << 1);
    } else if (wc >= 'a' && wc <= 'z') {
        b |= lowbit;
        wc -= 0x20;
    }
    dp->fn[i] = (BYTE)wc;
}

// Takes one segment off the path into fs->lfnbuf and dp->fn.
static FRESULT create_name(FF_DIR *dp, const TCHAR **path) {
    WCHAR *lfn = dp->obj.fs->lfnbuf;
    const TCHAR *p = *path;
    UINT di = 0;
    for (;;) {
        TCHAR ch = *p;
        if (ch == 0 || is_sep(ch)) {
            break;
        }
        DWORD uc = utf8_next(&p);
        if (uc == 0xFFFFFFFF || uc < 0x20 || uc == 0x7F || (uc < 0x80 && std::strchr("\"*:<>?|", (int)uc))) {
            return FR_INVALID_NAME;
        }
        if (uc >= 0x10000) {
            // A code point above 0xFFFF takes two units, so both must fit: 0x1F600 becomes D83D
            // DE00.
            if (di + 2 > FF_MAX_LFN) {
                return FR_INVALID_NAME;
            }
            uc -= 0x10000;
            lfn[di++] = (WCHAR)(0xD800 + (uc >> 10));
            lfn[di++] = (WCHAR)(0xDC00 + (uc & 0x3FF));
            continue;
        }
        if (di >= FF_MAX_LFN) {
            return FR_INVALID_NAME;
        }
        lfn[di++] = (WCHAR)uc;
    }
    // Skipping the whole run makes "a//b" equal to "a/b", and lets "a/" count as ending with a.
    while (is_sep(*p)) {
        p++;
    }
    *path = p;
    BYTE cf = *p ? 0 : NS_LAST;
    std::memset(dp->fn, ' ', 11);
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        for (UINT i = 0; i < di; i++) {
            dp->fn[i] = '.';
        }
        dp->fn[NSFLAG] = cf | NS_DOT;
        return FR_OK;
    }
    // Trailing spaces and dots are not part of a name. One made of nothing else, such as "...", is
    // left empty and refused.
    while (di && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        di--;
    }
    lfn[di] = 0;
    if (di == 0) {
        return FR_INVALID_NAME;
    }
    UINT s = 0;
    // Leading dots and spaces cannot go into the short name: ".bashrc" has no extension and gives
    // the lossy body BASHRC.
    while (s < di && (lfn[s] == ' ' || lfn[s] == '.')) {
        cf |= NS_LOSS | NS_LFN;
        s++;
    }
    int dot = -1;
    // The last dot splits off the extension and earlier ones are dropped as a loss: "a.b.txt"
    // gives AB and TXT.
    for (UINT k = di; k > s; k--) {
        if (lfn[k - 1] == '.') {
            dot = (int)k - 1;
            break;
        }
    }
    UINT end_body = dot >= 0 ? (UINT)dot : di;
    BYTE b = 0;  // case seen: 1 lower, 2 upper in the extension; 4 and 8 in the body
    UINT i = 0;
    for (UINT k = s; k < end_body; k++) {
        WCHAR wc = lfn[k];
        // The second half of a surrogate pair is left out, so a pair takes no more than one place
        // in the short name.
        if (wc == ' ' || wc == '.' || (wc >= 0xDC00 && wc <= 0xDFFF)) {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        if (i >= 8) {
            cf |= NS_LOSS | NS_LFN;
            break;
        }
        put_sfn_char(dp, i++, wc, cf, b, 4);
    }
    if (dot >= 0) {
        i = 8;
        for (UINT k = (UINT)dot + 1; k < di; k++) {
            WCHAR wc = lfn[k];
            if (wc == ' ' || (wc >= 0xDC00 && wc <= 0xDFFF)) {
                cf |= NS_LOSS | NS_LFN;
                continue;
            }
            if (i >= 11) {
                cf |= NS_LOSS | NS_LFN;
                break;
            }
            put_sfn_char(dp, i++, wc, cf, b, 1);
        }
    }
    if (dp->fn[0] == ' ') {
        cf |= NS_LOSS | NS_LFN;
    }
    // A name that really begins with the byte of the deleted mark would look deleted on disk.
    if (dp->fn[0] == DDEM) {
        dp->fn[0] = RDDEM;
    }
    // The entry has one lower-case mark each for body and extension. "readme.TXT" needs only the
    // body mark, but "ReadMe.txt" mixes cases in its body and needs a long name.
    if ((b & 0x0C) == 0x0C || (b & 0x03) == 0x03) {
        cf |= NS_LFN;
    }
    if (!(cf & NS_LFN)) {
        if (b & 0x01) cf |= NS_EXT;
        if (b & 0x04) cf |= NS_BODY;
    }
    dp->fn[NSFLAG] = cf;
    return FR_OK;
}

// Makes dp stand for the directory starting at sclust, 0 being the root, and clears what remains
// of the entry found before.
static void origin(FF_DIR *dp, DWORD sclust) {
    dp->obj.sclust = sclust;
    dp->obj.attr = AM_DIR;
    dp->obj.objsize = 0;
    dp->obj.stat = 0;
    dp->obj.c_scl = dp->obj.c_size = dp->obj.c_ofs = 0;
    dp->obj.c_stat = 0;
    dp->blk_ofs = 0xFFFFFFFF;
}

// exFAT has no ".." entries: a path is made absolute and normalised by its text, then
// walked from the root.
static constexpr UINT EX_DEPTH = 32;

// Appends the segments of s to seg as pointers into its text, so s must outlive seg. ".." takes
// back the last segment and does nothing at the root: "/a/b" followed by "../c" leaves a and c.
static bool add_segments(const TCHAR *s, const TCHAR **seg, UINT &n) {
    for (;;) {
        while (is_sep(*s)) {
            s++;
        }
        if (!*s) {
            return true;
        }
        const TCHAR *start = s;
        while (*s && !is_sep(*s)) {
            s++;
        }
        size_t len = (size_t)(s - start);
        if (len == 1 && start[0] == '.') {
            continue;
        }
        if (len == 2 && start[0] == '.' && start[1] == '.') {
            if (n) {
                n--;
            }
            continue;
        }
        // The limit is on segments held at one time, so those cancelled by ".." do not count.
        if (n == EX_DEPTH) {
            return false;
        }
        seg[n++] = start;
    }
}

static FRESULT follow_path_ex(FF_DIR *dp, const TCHAR *path, char *canon, UINT canon_len, DWORD watch) {
    FATFS *fs = dp->obj.fs;
    const TCHAR *seg[EX_DEPTH];
    UINT n = 0;
    if (!is_sep(*path) && !add_segments(fs->cwd, seg, n)) {
        return FR_INVALID_NAME;
    }
    if (!add_segments(path, seg, n)) {
        return FR_INVALID_NAME;
    }
    origin(dp, 0);
    UINT cl = 0;
    if (canon) {
        if (canon_len < 2) {
            return FR_NOT_ENOUGH_CORE;
        }
        canon[0] = 0;
    }
    if (n == 0) {
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (UINT i = 0; i < n; i++) {
        const TCHAR *p = seg[i];
        FRESULT res = create_name(dp, &p);
        if (res != FR_OK) {
            return res;
        }
        bool last = i + 1 == n;
        // create_name judges by the text after the segment, which misleads here: with the current
        // directory "/a" and the path "b", the a ends its own string although b follows.
        dp->fn[NSFLAG] = (BYTE)((dp->fn[NSFLAG] & ~NS_LAST) | (last ? NS_LAST : 0));
        res = dir_find(dp);
        if (res != FR_OK) {
            return (res == FR_NO_FILE && !last) ? FR_NO_PATH : res;
        }
        if (canon) {
            if (cl + 1 >= canon_len) {
                return FR_NOT_ENOUGH_CORE;
            }
            canon[cl++] = '/';
            // Takes the name from the disk, so canon gets the stored spelling and not the
            // caller's. This overwrites lfnbuf.
            xdir_name(fs->dirbuf, fs->lfnbuf);
            if (!lfn_to_utf8(fs->lfnbuf, canon + cl, canon_len - cl)) {
                return FR_NOT_ENOUGH_CORE;
            }
            while (canon[cl]) {
                cl++;
            }
        }
        if (last) {
            return FR_OK;
        }
        if (!(dp->obj.attr & AM_DIR)) {
            return FR_NO_PATH;
        }
        init_xdir_obj(&dp->obj, dp);
        if (!valid_cluster(fs, dp->obj.sclust)) {
            return FR_INT_ERR;
        }
        // Refuses a path that passes through the directory starting at cluster watch. The last
        // segment is not tested, as the function has returned by then.
        if (dp->obj.sclust == watch) {
            return FR_INVALID_NAME;
        }
    }
    return FR_OK;
}

// On success dp is on the entry named, or NS_NONAME is set when the path names a directory without
// an entry, such as the root. FR_NO_FILE means that just the last segment is missing: dp then
// describes its directory and the name is ready for dir_register. FR_NO_PATH means an earlier part
// failed. canon and watch have an effect on exFAT only.
FRESULT follow_path(FF_DIR *dp, const TCHAR *path, char *canon, UINT canon_len, DWORD watch) {
    FATFS *fs = dp->obj.fs;
    dp->fn[NSFLAG] = 0;
    if (fs->fs_type == FS_EXFAT) {
        return follow_path_ex(dp, path, canon, canon_len, watch);
    }
    bool abs = is_sep(*path);
    while (is_sep(*path)) {
        path++;
    }
    origin(dp, abs ? 0 : fs->cdir);
    if (!*path) {
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) {
            return res;
        }
        BYTE ns = dp->fn[NSFLAG];
        if (ns & NS_DOT) {
            // ".." is followed through the directory's own dot-dot entry; in the root it does
            // nothing, nor does "." anywhere.
            if (dp->fn[1] == '.' && dp->obj.sclust != 0) {
                res = dir_find(dp);
                if (res != FR_OK) {
                    return res == FR_NO_FILE ? FR_NO_PATH : res;
                }
                DWORD cl = ld_clust(fs, dir_entry(dp));
                // The root goes by cluster 0 in this code, so an entry that names its real start
                // cluster is converted.
                if (fs->fs_type == FS_FAT32 && cl == fs->dirbase) {
                    cl = 0;
                }
                if (cl && !valid_cluster(fs, cl)) {
                    return FR_INT_ERR;
                }
                origin(dp, cl);
            }
            // A path ending in a dot segment names the directory itself, which has no entry here
            // to point at.
            if (ns & NS_LAST) {
                dp->fn[NSFLAG] = NS_NONAME;
                return dir_sdi(dp, 0);
            }
            continue;
        }
        res = dir_find(dp);
        if (res != FR_OK) {
            return (res == FR_NO_FILE && !(ns & NS_LAST)) ? FR_NO_PATH : res;
        }
        if (ns & NS_LAST) {
            return FR_OK;
        }
        if (!(dp->obj.attr & AM_DIR)) {
            return FR_NO_PATH;
        }
        // dp is still on the directory's entry, so its start cluster must be read before origin
        // resets the record for the next segment.
        DWORD cl = ld_clust(fs, dir_entry(dp));
        if (!valid_cluster(fs, cl)) {
            return FR_INT_ERR;
        }
        origin(dp, cl);
    }
}

}  // namespace ff
