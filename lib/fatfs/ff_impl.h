// Inner workings shared by the sources of the FAT kit.
#pragma once
#include <cstring>

#include "lib/fatfs/ff.h"

namespace ff {

constexpr UINT SS = FF_SECTOR_SIZE;
constexpr DWORD MAX_DIR = 0x200000;       // FAT directories: at most 65536 entries
constexpr DWORD MAX_DIR_EX = 0x10000000;  // exFAT directories
constexpr DWORD CL_END = 0x0FFFFFFF;      // get_fat's end-of-chain answer
constexpr DWORD CL_ERR = 0xFFFFFFFF;      // get_fat's disk-error answer
constexpr DWORD CL_BAD = 1;               // get_fat's answer for a value that is no chain link

// FIL::flag bits besides the open mode.
constexpr BYTE FA_MODIFIED = 0x40;
constexpr BYTE FA_LOCKED = 0x80;  // holds an open-object table entry

// Short-name lookup flags in FF_DIR::fn[NSFLAG].
constexpr UINT NSFLAG = 11;
constexpr BYTE NS_LOSS = 0x01;    // the short name lost characters: needs a numeric tail
constexpr BYTE NS_LFN = 0x02;     // a long name entry is needed
constexpr BYTE NS_LAST = 0x04;    // last segment of the path
constexpr BYTE NS_BODY = 0x08;    // body is all lower case
constexpr BYTE NS_EXT = 0x10;     // extension is all lower case
constexpr BYTE NS_DOT = 0x20;     // "." or ".."
constexpr BYTE NS_NOLFN = 0x40;   // look up by short name only
constexpr BYTE NS_NONAME = 0x80;  // the path names a directory itself, no entry

// FAT directory entry layout.
constexpr UINT DIR_Name = 0, DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime10 = 13, DIR_CrtTime = 14, DIR_LstAccDate = 18,
               DIR_FstClusHI = 20, DIR_ModTime = 22, DIR_FstClusLO = 26, DIR_FileSize = 28;
constexpr UINT LDIR_Ord = 0, LDIR_Attr = 11, LDIR_Type = 12, LDIR_Chksum = 13, LDIR_FstClusLO = 26;
constexpr BYTE AM_VOL = 0x08, AM_LFN = 0x0F, AM_MASK = 0x3F;
constexpr BYTE DDEM = 0xE5, LLEF = 0x40, RDDEM = 0x05;

// exFAT entry set layout (file entry, then stream entry at 32, then name entries).
constexpr UINT XDIR_Type = 0, XDIR_NumSec = 1, XDIR_SetSum = 2, XDIR_Attr = 4, XDIR_CrtTime = 8, XDIR_ModTime = 12,
               XDIR_AccTime = 16, XDIR_CrtTime10 = 20, XDIR_ModTime10 = 21, XDIR_CrtTZ = 22, XDIR_ModTZ = 23,
               XDIR_AccTZ = 24, XDIR_GenFlags = 33, XDIR_NumName = 35, XDIR_NameHash = 36, XDIR_ValidFileSize = 40,
               XDIR_FstClus = 52, XDIR_FileSize = 56;
constexpr BYTE ET_BITMAP = 0x81, ET_UPCASE = 0x82, ET_VLABEL = 0x83, ET_FILEDIR = 0x85, ET_STREAM = 0xC0,
               ET_FILENAME = 0xC1;

inline WORD ld16(const BYTE *p) {
    return (WORD)(p[0] | p[1] << 8);
}
inline DWORD ld32(const BYTE *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (DWORD)p[3] << 24;
}
inline QWORD ld64(const BYTE *p) {
    return ld32(p) | (QWORD)ld32(p + 4) << 32;
}
inline void st16(BYTE *p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
inline void st32(BYTE *p, DWORD v) {
    st16(p, (WORD)v);
    st16(p + 2, (WORD)(v >> 16));
}
inline void st64(BYTE *p, QWORD v) {
    st32(p, (DWORD)v);
    st32(p + 4, (DWORD)(v >> 32));
}

inline DWORD cluster_bytes(const FATFS *fs) {
    return (DWORD)fs->csize * SS;
}

// Sector window and volume.
FRESULT sync_window(FATFS *fs);
FRESULT move_window(FATFS *fs, LBA_t sect);
FRESULT sync_fs(FATFS *fs);
FRESULT mount_volume(FATFS *fs, bool write);
FRESULT validate(FFOBJID *obj, bool write);
DSTATUS drive_status(FATFS *fs);

// Clusters and chains.
LBA_t clst2sect(const FATFS *fs, DWORD clst);
DWORD get_fat(FFOBJID *obj, DWORD clst);
FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val);
DWORD chain_next(FFOBJID *obj, DWORD clst);
// Chain walks that notice loops: the next cluster, CL_END, CL_ERR, or CL_BAD for a link
// that is no cluster or comes back to one already passed.
void walk_reset(FF_WALK *w, DWORD from);
DWORD walk_next(FFOBJID *obj, FF_WALK *w, DWORD clst);
// Links a new cluster after clst (0: starts a chain). Unless fresh, an existing successor is
// returned instead.
DWORD create_chain(FFOBJID *obj, DWORD clst, bool fresh = false);
// Frees n clusters of the chain from clst (FREE_ALL: to its end), after making pclst the
// chain's end.
constexpr DWORD FREE_ALL = 0xFFFFFFFF;
FRESULT remove_chain(FFOBJID *obj, DWORD clst, DWORD pclst, DWORD n);
// Clusters that size bytes occupy: all that a file owns of its chain.
inline DWORD size_clusters(const FATFS *fs, FSIZE_t size) {
    return (DWORD)((size + cluster_bytes(fs) - 1) / cluster_bytes(fs));
}
FRESULT clear_cluster(FATFS *fs, DWORD clst);
FRESULT count_free(FATFS *fs, DWORD *nfree);
inline bool valid_cluster(const FATFS *fs, DWORD c) {
    return c >= 2 && c < fs->n_fatent;
}

// Names: UTF-8, UTF-16 and code page 437.
WCHAR wtoupper(WCHAR c);
BYTE uni2oem(DWORD uc);  // code page 437 byte, 0 when not representable
WCHAR oem2uni(BYTE c);
DWORD utf8_next(const TCHAR **str);              // next code point, 0xFFFFFFFF on bad UTF-8
UINT put_utf8(DWORD uc, TCHAR *buf, UINT room);  // bytes written, 0 when it does not fit
WORD xname_sum(const WCHAR *name);
BYTE sum_sfn(const BYTE *dir);

// Directories.
FRESULT dir_sdi(FF_DIR *dp, DWORD ofs);
FRESULT dir_next(FF_DIR *dp, bool stretch);
FRESULT dir_read(FF_DIR *dp, bool vol);
FRESULT dir_find(FF_DIR *dp);
FRESULT dir_register(FF_DIR *dp);
FRESULT dir_remove(FF_DIR *dp);
// Gives the entry dp found the spelling in lfnbuf and dp->fn in place when that takes as many
// entries as it has (a change of case); *done tells whether it did.
FRESULT dir_respell(FF_DIR *dp, bool *done);
// Resolves path into dp. canon (exFAT) receives the normalised path of what was found; a
// directory walked through whose start cluster is watch makes the walk fail (FR_INVALID_NAME).
FRESULT follow_path(FF_DIR *dp, const TCHAR *path, char *canon = nullptr, UINT canon_len = 0, DWORD watch = 0);
void get_fileinfo(FF_DIR *dp, FILINFO *fno);
BYTE *dir_entry(FF_DIR *dp);  // the current entry in the window
DWORD ld_clust(const FATFS *fs, const BYTE *dir);
void st_clust(FATFS *fs, BYTE *dir, DWORD cl);
FRESULT load_xdir(FF_DIR *dp);
FRESULT store_xdir(FF_DIR *dp);
void init_xdir_obj(FFOBJID *obj, const FF_DIR *dp);
FRESULT load_obj_xdir(FF_DIR *dp, const FFOBJID *obj);
FRESULT update_parent_dir(FF_DIR *dp);

// Open-object table.
FRESULT chk_lock(const FF_DIR *dp, bool write);
int enq_lock(FATFS *fs);
void inc_lock(FATFS *fs, const FF_DIR *dp, const void *owner);
void dec_lock(FATFS *fs, const void *owner);
inline DWORD lock_clu(const FF_DIR *dp) {
    return dp->obj.sclust;
}
inline DWORD lock_ofs(const FF_DIR *dp) {
    return dp->obj.fs->fs_type == FS_EXFAT ? dp->blk_ofs : dp->dptr;
}

}  // namespace ff
