// The storage module: mounting FAT file systems, their writability, erasing the internal drive.
#pragma once

#include "py/obj.h"

extern const ko_obj_module_t storage_module;

void common_hal_storage_mount(ko_obj_t vfs_obj, const char *mount_path, bool readonly);
void common_hal_storage_umount_object(ko_obj_t vfs_obj);
void common_hal_storage_umount_path(const char *mount_path);
ko_obj_t common_hal_storage_getmount(const char *mount_path);
void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection);
[[noreturn]] void common_hal_storage_erase_filesystem(bool extended);
