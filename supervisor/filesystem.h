// The internal drive as the supervisor uses it: mounting and creating it, flushing it, its
// mount record and FatFs volume, and the file-system questions the supervisor asks.
#pragma once

#include <cstddef>

#include "lib/fatfs/ff.h"
#include "py/builtinimport.h"
#include "py/obj.h"

#if __has_include("extmod/vfs_fat.h")
#include "extmod/vfs_fat.h"
#else
// The FAT file-system object; the supervisor uses its FatFs volume.
struct fs_user_mount_t {
    ko_obj_base_t base;
    FATFS fatfs;
};
#endif

#if __has_include("extmod/vfs.h")
#include "extmod/vfs.h"
#else
// One record of the mount table.
struct ko_vfs_mount_t {
    const char *str;
    size_t len;
    ko_obj_t obj;
    ko_vfs_mount_t *next;
};
// Unmounts by mount-point string or file-system object.
ko_obj_t ko_vfs_umount(ko_obj_t mnt_in);
ko_import_stat_t ko_vfs_import_stat(const char *path);
#endif

// Mounts the internal drive at "/", creating and formatting it first when no file system is found
// and creating is allowed, or when forced; false when mounting or formatting fails.
bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present(void);
// Writes the drive's cached data back.
void filesystem_flush(void);
// The tick's countdown (interrupt context) and the flush it asks for (main thread).
void filesystem_tick(void);
void filesystem_background(void);
fs_user_mount_t *filesystem_tarnwick(void);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_internal_writable_by_usb(bool usb_writable);

// Makes the path absolute and the working directory; OSError when it is no directory.
void common_hal_os_chdir(const char *path);
// True when a stat of the path succeeds; never raises.
bool path_exists(const char *path);
