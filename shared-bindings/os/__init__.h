// The os module: paths made absolute against the current directory and forwarded to the file
// system that holds them, settings lookup, system identification and random bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

extern const ko_obj_module_t os_module;

// A new heap text; "." and ".." components are resolved only when a ".." is present.
char *common_hal_os_path_abspath(const char *path);
void common_hal_os_chdir(const char *path);
ko_obj_t common_hal_os_getcwd(void);
ko_obj_t common_hal_os_getenv(const char *key, ko_obj_t default_);
ko_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
ko_obj_t common_hal_os_stat(const char *path);
ko_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, ko_obj_t times);
void common_hal_os_sync(void);
// Fills buffer with length bytes from the kernel's secure random source; false when the source is
// not ready or fails (the buffer then holds nothing to rely on).
bool common_hal_os_urandom(uint8_t *buffer, ko_uint_t length);

// True when a stat of the path succeeds; never raises.
bool path_exists(const char *path);
