// The internal drive until the storage subsystem's drive manager takes over: the FAT volume
// straight on flash area 0 (sector n at offset 512 n, the last erase page left alone), with no
// page cache, mounted at "/". The volume starts at offset 0, where the drive manager finds it too.
#include <cerrno>
#include <cstring>

#include <zephyr/random/random.h>
#include <zephyr/storage/flash_map.h>

#include "py/malloc.h"
#include "py/objstr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/filesystem.h"

namespace {

constexpr uint32_t kSectorSize = 512;
// Must be a power of two, since disk_write finds the start of a page by masking. A write smaller
// than this still rewrites the whole page.
constexpr uint32_t kPageSize = 4096;

const flash_area *area;
uint32_t sector_count;
fs_user_mount_t vfs;
ko_vfs_mount_t mount = {"/", 1, KO_OBJ_NULL, nullptr};
bool present;
bool ignore_write_protection;
bool concurrent_write_protection;
bool writable_by_usb;
// One shared buffer for the read, change and rewrite in write_page, so two disk writes must not
// overlap.
uint8_t page[kPageSize];

// A page is written again only when its bytes change; every write is an erase and a program.
bool write_page(uint32_t page_offset, uint32_t from, const uint8_t *data, uint32_t len) {
    // The whole page is read first because the erase below clears all of it, including the sectors
    // around the new data.
    if (flash_area_read(area, page_offset, page, kPageSize) != 0) {
        return false;
    }
    if (std::memcmp(page + from, data, len) == 0) {
        return true;
    }
    std::memcpy(page + from, data, len);
    return flash_area_erase(area, page_offset, kPageSize) == 0 && flash_area_write(area, page_offset, page, kPageSize) == 0;
}

}  // namespace

DRESULT disk_read(bdev_t pdrv, uint8_t *buff, uint32_t sector, unsigned count) {
    (void)pdrv;
    // The count is compared with the sectors left, not added to sector, so a huge count cannot
    // wrap past the check. With 100 sectors, sector 98 and count 3 fail because 3 > 2. The sector
    // test must come first to keep that subtraction from going below zero.
    if (area == nullptr || sector >= sector_count || count > sector_count - sector) {
        return RES_PARERR;
    }
    return flash_area_read(area, static_cast<off_t>(sector * kSectorSize), buff, count * kSectorSize) == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(bdev_t pdrv, const uint8_t *buff, uint32_t sector, unsigned count) {
    (void)pdrv;
    if (area == nullptr || sector >= sector_count || count > sector_count - sector) {
        return RES_PARERR;
    }
    uint32_t offset = sector * kSectorSize;
    uint32_t left = count * kSectorSize;
    // Each pass handles the part of the request that lies in one erase page. Sector 7 with count 3
    // starts at offset 3584 with 1536 bytes left: the first pass writes 512 bytes at the end of
    // page 0, the second writes 1024 at the start of the page at 4096. If a pass fails, the pages
    // already written stay changed.
    while (left > 0) {
        uint32_t page_offset = offset & ~(kPageSize - 1);
        uint32_t from = offset - page_offset;
        uint32_t n = kPageSize - from < left ? kPageSize - from : left;
        if (!write_page(page_offset, from, buff, n)) {
            return RES_ERROR;
        }
        buff += n;
        offset += n;
        left -= n;
    }
    return RES_OK;
}

DRESULT disk_ioctl(bdev_t pdrv, uint8_t cmd, void *buff) {
    (void)pdrv;
    // Each answer is stored in the width FatFs expects for that command, 16 bits for the sector
    // size and 32 for the counts; a wider store would overrun the caller's variable.
    switch (cmd) {
        case CTRL_SYNC:
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<uint32_t *>(buff) = sector_count;
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<uint16_t *>(buff) = kSectorSize;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<uint32_t *>(buff) = 1;
            return RES_OK;
        case IOCTL_INIT:
        case IOCTL_STATUS:
            *static_cast<DSTATUS *>(buff) = area == nullptr ? STA_NOINIT : 0;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

// 2025-01-01 00:00:00: the board has no clock of the calendar.
uint32_t get_fattime(void) {
    // FAT packs the year since 1980 from bit 25, the month from bit 21 and the day from bit 16, so
    // this is 45, 1 and 1. The low 16 bits are the time, zero for midnight.
    return ((2025u - 1980u) << 25) | (1u << 21) | (1u << 16);
}

uint32_t make_volid(void) {
    uint32_t id = 0;
    sys_csrand_get(&id, sizeof(id));
    return id;
}

static bool create_default_files(void) {
    if (f_setlabel(&vfs.fatfs, "TARNWICK") != FR_OK) {
        return false;
    }
    FIL fp;
    // Opening with FA_CREATE_ALWAYS and closing at once leaves an empty file.
    if (f_open(&vfs.fatfs, &fp, "/settings.toml", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    return f_close(&fp) == FR_OK;
}

bool filesystem_init(bool create_allowed, bool force_create) {
    // The area is opened once and kept. A failed open puts area back to null, so a later call
    // tries again and the disk functions keep refusing.
    if (area == nullptr) {
        if (flash_area_open(0, &area) != 0) {
            area = nullptr;
            return false;
        }
        // One page less than the area: 1 MiB gives (1048576 - 4096) / 512 = 2040 sectors.
        sector_count = static_cast<uint32_t>((area->fa_size - kPageSize) / kSectorSize);
    }
    vfs.fatfs.drv = &vfs;
    vfs.fatfs.part = 0;
    FRESULT res = f_mount(&vfs.fatfs);
    // A mount that fails for another reason, such as a read error, does not format the drive
    // unless force_create is set; with it, even a volume that mounted is replaced.
    if ((res == FR_NO_FILESYSTEM && create_allowed) || force_create) {
        uint8_t work[kSectorSize];
        res = f_mkfs(&vfs.fatfs, FM_FAT | FM_SFD, 0, work, sizeof(work));
        if (res == FR_MKFS_ABORTED) {
            res = f_mkfs(&vfs.fatfs, FM_FAT32, 0, work, sizeof(work));
        }
        if (res == FR_OK) {
            res = f_mount(&vfs.fatfs);
        }
        if (res == FR_OK && !create_default_files()) {
            res = FR_DISK_ERR;
        }
    }
    if (res != FR_OK) {
        return false;
    }
    // Reached only after a good mount, so a failed first call leaves the drive absent. The table
    // then holds this single entry.
    mount.obj = KO_OBJ_FROM_PTR(&vfs);
    mount.next = nullptr;
    KO_STATE_VM(vfs_mount_table) = &mount;
    KO_STATE_VM(vfs_cur) = &mount;
    present = true;
    return true;
}

bool filesystem_present(void) {
    return present;
}

// Nothing is cached: every write reached the flash when it was made.
void filesystem_flush(void) {
}

void filesystem_tick(void) {
}

void filesystem_background(void) {
}

fs_user_mount_t *filesystem_tarnwick(void) {
    return present ? &vfs : nullptr;
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *v, bool ignore) {
    (void)v;
    ignore_write_protection = ignore;
}

void filesystem_set_internal_concurrent_write_protection(bool protect) {
    concurrent_write_protection = protect;
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    writable_by_usb = usb_writable;
}

ko_obj_t ko_vfs_umount(ko_obj_t mnt_in) {
    // p points at the link leading to an entry, so the head and later entries are unlinked by the
    // same assignment. An object that is not mounted runs off the end and raises EINVAL.
    for (ko_vfs_mount_t **p = &KO_STATE_VM(vfs_mount_table); *p != nullptr; p = &(*p)->next) {
        if ((*p)->obj == mnt_in) {
            if (KO_STATE_VM(vfs_cur) == *p) {
                KO_STATE_VM(vfs_cur) = KO_STATE_VM(vfs_mount_table);
            }
            *p = (*p)->next;
            return ko_const_none;
        }
    }
    ko_raise_OSError(EINVAL);
}

// ---- Paths ------------------------------------------------------------------------------------

// The absolute form of a path in a fixed buffer: relative paths go on from the working directory.
static bool absolute_path(const char *path, char *out, size_t out_len) {
    // With "/lib" as working directory, "a/" becomes "/lib/a/" and is trimmed to "/lib/a". An
    // empty path gives the working directory itself. "." and ".." are copied as they stand.
    const char *cwd = KO_STATE_VM(cwd_path) != nullptr ? KO_STATE_VM(cwd_path) : "/";
    size_t n = 0;
    if (path[0] != '/') {
        size_t cl = std::strlen(cwd);
        if (cl + 1 >= out_len) {
            return false;
        }
        std::memcpy(out, cwd, cl);
        n = cl;
        if (n == 0 || out[n - 1] != '/') {
            out[n++] = '/';
        }
    }
    size_t pl = std::strlen(path);
    // The >= keeps a byte for the terminator, which the copy below takes along with pl + 1.
    if (n + pl >= out_len) {
        return false;
    }
    std::memcpy(out + n, path, pl + 1);
    n += pl;
    // Stops at one character so that "/" survives.
    while (n > 1 && out[n - 1] == '/') {
        out[--n] = '\0';
    }
    return true;
}

static int fresult_errno(FRESULT res) {
    switch (res) {
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_INVALID_NAME:
            return ENOENT;
        case FR_DENIED:
        case FR_WRITE_PROTECTED:
            return EACCES;
        case FR_EXIST:
            return EEXIST;
        case FR_NOT_ENOUGH_CORE:
            return ENOMEM;
        case FR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
    }
}

// Asks the drive what the path is: 0 absent, 1 a directory, 2 a file.
static ko_import_stat_t stat_path(const char *path) {
    char abs[256];
    if (!present || !absolute_path(path, abs, sizeof(abs))) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    // The root has no directory entry for f_stat to find, so it is answered here.
    if (std::strcmp(abs, "/") == 0) {
        return KO_IMPORT_STAT_DIR;
    }
    FILINFO info;
    if (f_stat(&vfs.fatfs, abs, &info) != FR_OK) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    return (info.fattrib & AM_DIR) ? KO_IMPORT_STAT_DIR : KO_IMPORT_STAT_FILE;
}

ko_import_stat_t ko_vfs_import_stat(const char *path) {
    return stat_path(path);
}

bool path_exists(const char *path) {
    return stat_path(path) != KO_IMPORT_STAT_NO_EXIST;
}

void common_hal_os_chdir(const char *path) {
    char abs[256];
    if (!absolute_path(path, abs, sizeof(abs))) {
        ko_raise_OSError(ENAMETOOLONG);
    }
    if (stat_path(abs) != KO_IMPORT_STAT_DIR) {
        ko_raise_OSError(ENOENT);
    }
    size_t n = std::strlen(abs);
    // abs lives on the stack, so the state gets a heap copy. It is stored last; an error before
    // that keeps the old directory.
    char *copy = static_cast<char *>(m_malloc(n + 1));
    std::memcpy(copy, abs, n + 1);
    KO_STATE_VM(cwd_path) = copy;
}

// ---- The lexer's file reader ------------------------------------------------------------------

namespace {

struct file_reader_t {
    FIL fp;
    UINT len;
    UINT pos;
    uint8_t buf[64];
};

ko_uint_t file_readbyte(void *data) {
    file_reader_t *fr = static_cast<file_reader_t *>(data);
    // Refills once the buffered bytes are used up. A failed read counts as zero bytes, so the
    // lexer sees the end of the file.
    if (fr->pos >= fr->len) {
        if (f_read(&fr->fp, fr->buf, sizeof(fr->buf), &fr->len) != FR_OK) {
            fr->len = 0;
        }
        fr->pos = 0;
        if (fr->len == 0) {
            return KO_READER_EOF;
        }
    }
    return fr->buf[fr->pos++];
}

void file_close(void *data) {
    file_reader_t *fr = static_cast<file_reader_t *>(data);
    f_close(&fr->fp);
    m_free(fr);
}

}  // namespace

void ko_reader_new_file(ko_reader_t *reader, qstr filename) {
    char abs[256];
    if (!present) {
        ko_raise_OSError(ENODEV);
    }
    if (!absolute_path(qstr_str(filename), abs, sizeof(abs))) {
        ko_raise_OSError(ENAMETOOLONG);
    }
    file_reader_t *fr = m_new(file_reader_t, 1);
    FRESULT res = f_open(&vfs.fatfs, &fr->fp, abs, FA_READ);
    if (res != FR_OK) {
        // The raise does not return, so the reader is freed first. After a successful open,
        // file_close owns that job.
        m_free(fr);
        ko_raise_OSError(fresult_errno(res));
    }
    // An empty buffer makes the first file_readbyte fetch from the file.
    fr->len = 0;
    fr->pos = 0;
    reader->data = fr;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}
