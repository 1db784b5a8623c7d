// The FAT file system of the virtual file system: a block device and a volume of the FAT kit,
// with its file objects and write protection.
#pragma once

#include "extmod/vfs.h"
#include "lib/fatfs/ff.h"
#include "py/obj.h"

struct fs_user_mount_t {
    ko_obj_base_t base;
    ko_vfs_blockdev_t blockdev;
    FATFS fatfs;  // fatfs.drv points back at this record
    int8_t lock_count;
};

// An open file of a FAT volume; open while fp.obj.fs is not null.
struct vyl_file_obj_t {
    ko_obj_base_t base;
    FIL fp;
    // The volume's object, kept alive by the file: fp only points inside it, which the collector
    // does not follow, and a file kept past its volume's unmount must find the volume's record
    // (unmounted, so every call gives EINVAL), not freed memory.
    ko_obj_t volume;
};

extern const ko_obj_type_t ko_fat_vfs_type;
// Whether a disk operation of a native block device is under way (a card's transfer that runs the
// background work while it waits): the kit may be half way through an operation on its volume.
bool vfs_fat_native_disk_busy(void);
extern const ko_obj_type_t ko_type_vfs_fat_fileio;
extern const ko_obj_type_t ko_type_vfs_fat_textio;

// The error number of every FRESULT.
extern const uint8_t fresult_to_errno_table[21];
[[noreturn]] void ko_raise_OSError_fresult(FRESULT res);
// Returns when Python may write the volume, else raises OSError(EROFS).
void verify_fs_writable(fs_user_mount_t *vfs);

ko_obj_t fat_vfs_open(ko_obj_t self_in, ko_obj_t path_in, ko_obj_t mode_in);
KO_DECLARE_CONST_FUN_OBJ_3(fat_vfs_open_obj);

// Write protection: Python may write unless the volume is writable by USB under concurrent-write
// protection, and the firmware is not ignoring the protection.
void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection);
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *fs_mount);
