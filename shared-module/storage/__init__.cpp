// The storage layer: mount records on the collected heap in front of the mount table, and the
// writability flags of mounted FAT objects.
#include "shared-bindings/storage/__init__.h"

#include <cerrno>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/filesystem.h"
#include "supervisor/shared/tick.h"

// A path that cannot be examined counts as no directory, because stat raises and the jump lands in
// the return at the end. On the normal path nlr_pop must run before returning, or a later
// exception would jump into a dead stack frame.
static bool is_directory(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t *items;
        ko_obj_get_array_fixed_n(common_hal_os_stat(path), 10, &items);
        // The first item of the stat result is the mode, and 0x4000 is its directory bit.
        bool dir = (ko_obj_get_int(items[0]) & 0x4000) != 0;
        nlr_pop();
        return dir;
    }
    return false;
}

void common_hal_storage_mount(ko_obj_t vfs_obj, const char *mount_path, bool readonly) {
    char *abs_mount_path = common_hal_os_path_abspath(mount_path);
    ko_vfs_mount_t *vfs = m_new(ko_vfs_mount_t, 1);
    vfs->str = abs_mount_path;
    vfs->len = std::strlen(abs_mount_path);
    vfs->obj = vfs_obj;
    vfs->next = nullptr;
    ko_obj_t args[2] = {ko_obj_new_bool(readonly), ko_const_false};
    if (std::strcmp(abs_mount_path, "/") != 0 && !is_directory(abs_mount_path)) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Mount point directory missing"));
    }
    const char *path_below;
    ko_vfs_mount_t *existing = ko_vfs_lookup_path(abs_mount_path, &path_below);
    // The root mount, whose path has length 1, may have others placed over it or below it. A path
    // served by any other mount is refused, so with "/sd" mounted both "/sd" and "/sd/x" give
    // EPERM.
    if (existing != KO_VFS_VIRTUAL_ROOT && existing != KO_VFS_NO_MOUNT && existing->len != 1) {
        ko_raise_OSError(EPERM);
    }
    ko_vfs_proxy_call(vfs, KO_QSTR_mount, 2, args);
    fs_user_mount_t *fs = static_cast<fs_user_mount_t *>(KO_OBJ_TO_PTR(vfs_obj));
    // Write access goes to one side: a mount that is read-only for the program is writable over
    // USB, and the reverse.
    filesystem_set_writable_by_usb(fs, readonly);
    filesystem_set_concurrent_write_protection(fs, true);
    // Linked in after the steps that can raise, so a failed mount leaves the table as it was. The
    // new record goes to the front, where lookups find it before older ones.
    vfs->next = KO_STATE_VM(vfs_mount_table);
    KO_STATE_VM(vfs_mount_table) = vfs;
}

static ko_obj_t storage_object_from_path(const char *mount_path) {
    char *abs_mount_path = common_hal_os_path_abspath(mount_path);
    for (ko_vfs_mount_t *vfs = KO_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // The whole path must match: with "/sd" mounted, "/sd/x" raises EINVAL.
        if (std::strcmp(vfs->str, abs_mount_path) == 0) {
            return vfs->obj;
        }
    }
    ko_raise_OSError(EINVAL);
}

void common_hal_storage_umount_object(ko_obj_t vfs_obj) {
    ko_vfs_umount(vfs_obj);
}

void common_hal_storage_umount_path(const char *mount_path) {
    common_hal_storage_umount_object(storage_object_from_path(mount_path));
}

ko_obj_t common_hal_storage_getmount(const char *mount_path) {
    return storage_object_from_path(mount_path);
}

void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection) {
    char *abs_mount_path = common_hal_os_path_abspath(mount_path);
    const char *path_below = nullptr;
    fs_user_mount_t *fs = filesystem_for_path(abs_mount_path, &path_below);
    // The path must name the mount point itself, so nothing may remain below it. "/" is let
    // through even when the lookup leaves a remainder.
    if (fs == nullptr || (path_below[0] != '\0' && std::strcmp(abs_mount_path, "/") != 0)) {
        ko_raise_OSError(EINVAL);
    }
    filesystem_set_writable_by_usb(fs, readonly);
    filesystem_set_concurrent_write_protection(fs, !disable_concurrent_write_protection);
    blockdev_unlock(fs);
}

void common_hal_storage_erase_filesystem(bool extended) {
    (void)extended;
    ko_hal_delay_ms(1000);
    filesystem_init(false, true);
    // The run mode has to be stored before the reset, which does not come back.
    common_hal_mcu_on_next_reset(RUNMODE_NORMAL);
    common_hal_mcu_reset();
}
