// FAT file-system kit: FAT12, FAT16, FAT32 and exFAT volumes in object form (every call names
// its FATFS volume record). Paths are UTF-8; short names use code page 437.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/fatfs/diskio.h"
#include "lib/fatfs/ffconf.h"

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef uint16_t WCHAR;
typedef char TCHAR;
typedef QWORD FSIZE_t;
typedef DWORD LBA_t;

enum FRESULT {
    FR_OK = 0,
    FR_DISK_ERR,         // the medium failed
    FR_INT_ERR,          // inconsistent on-disk data
    FR_NOT_READY,        // the drive does not initialise
    FR_NO_FILE,          // no such file
    FR_NO_PATH,          // no such directory on the path
    FR_INVALID_NAME,     // bad name, or a name that cannot be used here (the root)
    FR_DENIED,           // refused: directory full or not empty, read-only entry, full volume
    FR_EXIST,            // the name is taken
    FR_INVALID_OBJECT,   // the file or directory record is not open
    FR_WRITE_PROTECTED,  // the drive reports write protection
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,  // no FAT volume found
    FR_MKFS_ABORTED,   // the requested format does not fit the volume
    FR_TIMEOUT,
    FR_LOCKED,               // the object is open for writing
    FR_NOT_ENOUGH_CORE,      // a caller's buffer or table is too short
    FR_TOO_MANY_OPEN_FILES,  // the open-object table is full
    FR_INVALID_PARAMETER,
    FR_BUSY,  // the volume's device is running code of its own, which asked for the volume again
};

// Volume types (FATFS::fs_type).
constexpr BYTE FS_FAT12 = 1;
constexpr BYTE FS_FAT16 = 2;
constexpr BYTE FS_FAT32 = 3;
constexpr BYTE FS_EXFAT = 4;

// Open modes.
constexpr BYTE FA_READ = 0x01;
constexpr BYTE FA_WRITE = 0x02;
constexpr BYTE FA_OPEN_EXISTING = 0x00;
constexpr BYTE FA_CREATE_NEW = 0x04;
constexpr BYTE FA_CREATE_ALWAYS = 0x08;
constexpr BYTE FA_OPEN_ALWAYS = 0x10;
constexpr BYTE FA_OPEN_APPEND = 0x30;

// Format options of f_mkfs.
constexpr BYTE FM_FAT = 0x01;  // FAT12 or FAT16
constexpr BYTE FM_FAT32 = 0x02;
constexpr BYTE FM_EXFAT = 0x04;  // accepted as allowed; exFAT volumes are never made
constexpr BYTE FM_ANY = 0x07;
constexpr BYTE FM_SFD = 0x08;  // no partition table

// Attribute bits.
constexpr BYTE AM_RDO = 0x01;
constexpr BYTE AM_HID = 0x02;
constexpr BYTE AM_SYS = 0x04;
constexpr BYTE AM_DIR = 0x10;
constexpr BYTE AM_ARC = 0x20;

// The f_lseek position that asks for the fast-seek table to be built.
constexpr FSIZE_t CREATE_LINKMAP = ~(FSIZE_t)0;

// An entry of the open-object table: the directory entry of a file open for writing.
struct FF_LOCK {
    DWORD clu;          // start cluster of the directory holding the entry (0: FAT12/16 root)
    DWORD ofs;          // byte offset of the entry in that directory
    const void *owner;  // the FIL that holds it; null when the slot is free
};

struct FATFS {
    void *drv;     // handed to the disk hooks unchanged
    BYTE part;     // 0: find the volume; n: use partition entry n of the MBR
    BYTE fs_type;  // 0 while not mounted
    BYTE n_fats;
    BYTE wflag;       // win holds unwritten changes
    BYTE fsi_flag;    // bit 0: FSInfo needs writing; bit 7: no FSInfo
    WORD id;          // changes with every mount; open records carry it
    WORD n_rootdir;   // FAT12/16 root directory entries
    WORD csize;       // sectors per cluster
    DWORD last_clst;  // last allocated cluster (allocation hint)
    DWORD free_clst;  // free clusters, 0xFFFFFFFF when unknown
    DWORD cdir;       // start cluster of the current directory (0: root)
    DWORD n_fatent;   // clusters + 2
    DWORD fsize;      // sectors per FAT
    LBA_t volbase, fatbase, dirbase, database, winsect;
    LBA_t bitbase;  // exFAT allocation bitmap
    FF_LOCK locks[FF_FS_LOCK];
    // Set by the disk hooks while the device runs code of its own (a block device written in
    // Python): that code may not use the volume it is serving, whose operation is half done.
    bool device_running;
    char cwd[FF_EXFAT_CWD];  // exFAT: canonical current directory path
    WCHAR lfnbuf[FF_MAX_LFN + 1];
    BYTE dirbuf[19 * 32];      // exFAT entry set
    BYTE win[FF_SECTOR_SIZE];  // the volume's sector window, shared by all open files
};

// A walk along a cluster chain, with what it needs to notice a chain that loops.
struct FF_WALK {
    DWORD mark, len, pow;
    DWORD from;  // where the walk began: a chain that comes back there is seen at once
};

// What every open object (file or directory) records about itself.
struct FFOBJID {
    FATFS *fs;  // null once closed
    WORD id;
    BYTE attr;
    BYTE stat;     // exFAT: 0 FAT chain, 2 contiguous (no FAT chain)
    DWORD sclust;  // start cluster (0: none)
    FSIZE_t objsize;
    // exFAT: where the object's entry set is (containing directory and offset)
    DWORD c_scl;
    DWORD c_size;
    BYTE c_stat;
    DWORD c_ofs;
};

struct FIL {
    FFOBJID obj;
    BYTE flag;       // open mode and state bits
    BYTE err;        // non-zero after a failure
    FSIZE_t fptr;    // read/write position
    DWORD clust;     // cluster at fptr (0 before the first)
    LBA_t sect;      // sector at fptr (0 when not known)
    LBA_t dir_sect;  // FAT: sector holding the directory entry
    UINT dir_ofs;    // FAT: offset of the entry in that sector
    DWORD *cltbl;    // fast-seek table, or null
    FF_WALK walk;    // cluster-loop detection on the chain walk
};

struct FF_DIR {
    FFOBJID obj;
    DWORD dptr;     // current entry offset
    DWORD clust;    // current cluster
    LBA_t sect;     // current sector (0: end of directory)
    UINT dofs;      // offset of the current entry in the sector
    BYTE fn[12];    // short name being looked up, with its flags in fn[11]
    DWORD blk_ofs;  // offset of the first entry of the current name (0xFFFFFFFF: none)
    FF_WALK walk;   // cluster-loop detection on the chain walk
    BYTE err;       // f_readdir: the failure of the step past the entry it gave, for the next call
};

struct FILINFO {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[3 * FF_SFN_BUF + 1];  // short name in UTF-8
    TCHAR fname[FF_LFN_BUF + 1];
};

FRESULT f_mount(FATFS *fs);
FRESULT f_umount(FATFS *fs);
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len);

FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);
// f_sync of every file open for writing on the volume (those its open-object table holds); the
// first failure, after trying them all.
FRESULT f_sync_open(FATFS *fs);

FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path);
FRESULT f_closedir(FF_DIR *dp);
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno);

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno);
FRESULT f_unlink(FATFS *fs, const TCHAR *path);
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new);
FRESULT f_mkdir(FATFS *fs, const TCHAR *path);
FRESULT f_chdir(FATFS *fs, const TCHAR *path);
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len);
FRESULT f_chmod(FATFS *fs, const TCHAR *path, BYTE attr, BYTE mask);
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno);
FRESULT f_getfree(FATFS *fs, DWORD *nclst);
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn);
FRESULT f_setlabel(FATFS *fs, const TCHAR *label);

#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_eof(fp) ((fp)->fptr == (fp)->obj.objsize)
#define f_error(fp) ((fp)->err)
