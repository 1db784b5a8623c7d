// The os layer: paths made absolute against the current directory, looked up in the mount table
// and forwarded to the mounted file system's method of the same name.
#include "shared-bindings/os/__init__.h"

#include <cerrno>
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fatfs/diskio.h"
#include "py/malloc.h"
#include "py/mpzkernel.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/settings.h"

// Resolves "." and ".." components of an absolute path in place. A ".." at the root stays at the
// root, as in CPython.
static void resolve_dots(char *text, size_t slash_count) {
    // slashes is a stack of output positions just past each kept slash. text must begin with a
    // slash, so that depth is at least 1 before an entry is read, and must hold a ".." component:
    // each of the slash_count + 1 component ends pushes at most one entry and ".." pushes none, so
    // slash_count entries are enough.
    size_t *slashes = m_new(size_t, slash_count);
    size_t depth = 0;
    size_t output_len = 0;
    size_t component_len = 0;
    bool all_dots = true;
    for (size_t i = 0;; ++i) {
        char c = text[i];
        // Copying within one buffer works because output_len never gets ahead of i; dropped
        // components only move it back.
        text[output_len++] = c;
        if (c != '/' && c != '\0') {
            ++component_len;
            all_dots = all_dots && c == '.';
            continue;
        }
        // A "." is dropped by going back to just after the slash before it.
        if (all_dots && component_len == 1) {
            output_len = slashes[depth - 1];
        } else if (all_dots && component_len == 2) {
            // The first entry, the root slash, is never popped. For "/a/../b" the stack holds 1
            // and 3 when ".." ends; 3 is popped, output resumes at 1 and the result is "/b".
            if (depth > 1) {
                --depth;
            }
            output_len = slashes[depth - 1];
        } else {
            slashes[depth++] = output_len;
        }
        component_len = 0;
        all_dots = true;
        if (c == '\0') {
            break;
        }
    }
    // When the last component was a dot form, the output was moved back behind the copied
    // terminator and needs a new one. "/a/b/.." becomes "/a/", with the slash kept.
    if (text[output_len - 1] != '\0') {
        text[output_len] = '\0';
    }
    m_del(size_t, slashes, slash_count);
}

// Returns a new heap text in every case, even for a path that is already absolute, so callers may
// keep it or change it.
char *common_hal_os_path_abspath(const char *path) {
    const char *base = "";
    if (path[0] != '/') {
        // The current directory is created on first need as "/"; until then a null cwd_path means
        // the root.
        if (KO_STATE_VM(cwd_path) == nullptr) {
            char *root = static_cast<char *>(m_malloc_without_collect(2));
            root[0] = '/';
            root[1] = '\0';
            KO_STATE_VM(cwd_path) = root;
        }
        base = KO_STATE_VM(cwd_path);
    }
    size_t base_len = std::strlen(base);
    size_t path_len = std::strlen(path);
    // The two extra bytes are for a joining slash and the terminator.
    char *joined = static_cast<char *>(m_malloc_without_collect(base_len + path_len + 2));
    std::memcpy(joined, base, base_len);
    size_t len = base_len;
    // A base of "/" already ends in a slash, so "x" gives "/x"; a base of "/lib" needs one and
    // gives "/lib/x".
    if (base_len > 0 && base[base_len - 1] != '/') {
        joined[len++] = '/';
    }
    std::memcpy(joined + len, path, path_len + 1);
    size_t slash_count = 0;
    bool have_dotdot = false;
    for (const char *p = joined; *p != '\0'; ++p) {
        if (*p == '/') {
            ++slash_count;
            // Only a whole ".." component counts, not a name such as "..a". The tests run left to
            // right and stop at the terminator, so nothing behind it is read.
            if (p[1] == '.' && p[2] == '.' && (p[3] == '/' || p[3] == '\0')) {
                have_dotdot = true;
            }
        }
    }
    if (have_dotdot) {
        resolve_dots(joined, slash_count);
    }
    return joined;
}

// The str of the path below a mount. below points inside path, a heap text the collector knows
// only by its start, so path is kept alive until the copy is made.
static ko_obj_t below_str(const char *path, const char *below, size_t len) {
    ko_obj_t str = ko_obj_new_str(below, len);
    __asm__ __volatile__("" : : "r"(path) : "memory");
    return str;
}

// Splits an absolute path into its mount and the path inside that mount. For the two special
// results path_out stays None, so a caller that needs a str must test the mount first. Trailing
// slashes are kept.
static ko_vfs_mount_t *lookup_path(const char *path, ko_obj_t *path_out) {
    const char *below;
    *path_out = ko_const_none;
    ko_vfs_mount_t *vfs = ko_vfs_lookup_path(path, &below);
    if (vfs != KO_VFS_VIRTUAL_ROOT && vfs != KO_VFS_NO_MOUNT) {
        *path_out = below_str(path, below, std::strlen(below));
    }
    return vfs;
}

// As lookup_path, with trailing slashes cut from the path below the mount.
static ko_vfs_mount_t *lookup_dir_path(const char *path, ko_obj_t *path_out) {
    const char *below;
    *path_out = ko_const_none;
    ko_vfs_mount_t *vfs = ko_vfs_lookup_path(path, &below);
    if (vfs != KO_VFS_VIRTUAL_ROOT && vfs != KO_VFS_NO_MOUNT) {
        size_t len = std::strlen(below);
        // Stopping at length 1 keeps "/" itself: "/a//" becomes "/a", while "//" becomes "/".
        while (len > 1 && below[len - 1] == '/') {
            --len;
        }
        *path_out = below_str(path, below, len);
    }
    return vfs;
}

// Finds the file system mounted at "/", recognised by a mount path of length 1, or returns null
// when there is none.
static ko_vfs_mount_t *root_mount(void) {
    for (ko_vfs_mount_t *vfs = KO_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == 1) {
            return vfs;
        }
    }
    return nullptr;
}

static ko_obj_t root_path(void) {
    return ko_obj_new_qstr(KO_QSTR__slash_);
}

void common_hal_os_chdir(const char *path) {
    // A relative path is resolved against the old directory, so this has to happen before cwd_path
    // is replaced.
    char *abs_path = common_hal_os_path_abspath(path);
    KO_STATE_VM(cwd_path) = abs_path;
    ko_obj_t path_below;
    ko_vfs_mount_t *vfs = lookup_dir_path(abs_path, &path_below);
    KO_STATE_VM(vfs_cur) = vfs;
    if (vfs == KO_VFS_VIRTUAL_ROOT) {
        // The virtual root may still have a file system mounted at "/". That one is told to go to
        // its own root, so that its idea of the current directory agrees with cwd_path.
        ko_vfs_mount_t *root = root_mount();
        if (root != nullptr) {
            ko_obj_t slash = root_path();
            ko_vfs_proxy_call(root, KO_QSTR_chdir, 1, &slash);
        }
        return;
    }
    ko_vfs_proxy_call(vfs, KO_QSTR_chdir, 1, &path_below);
}

ko_obj_t common_hal_os_getcwd(void) {
    // No directory has been set yet, which means the root; nothing is stored here.
    if (KO_STATE_VM(cwd_path) == nullptr) {
        return root_path();
    }
    return ko_obj_new_str_from_cstr(KO_STATE_VM(cwd_path));
}

ko_obj_t common_hal_os_getenv(const char *key, ko_obj_t default_) {
    vstr_t value;
    vstr_init(&value, 64);
    // Any status other than SETTINGS_OK gives the default, not just a missing key.
    if (settings_get_raw_vstr(key, &value) != SETTINGS_OK) {
        return default_;
    }
    return ko_obj_new_str_from_vstr(&value);
}

ko_obj_t common_hal_os_listdir(const char *path) {
    ko_obj_t path_below;
    ko_vfs_mount_t *vfs = lookup_dir_path(common_hal_os_path_abspath(path), &path_below);
    // The root is listed through the file system mounted at "/". When there is none, the virtual
    // root marker is put back, so that the proxy call is never handed a null mount.
    if (vfs == KO_VFS_VIRTUAL_ROOT) {
        vfs = root_mount();
        path_below = root_path();
        if (vfs == nullptr) {
            vfs = KO_VFS_VIRTUAL_ROOT;
        }
    }
    ko_obj_t iter = ko_vfs_proxy_call(vfs, KO_QSTR_ilistdir, 1, &path_below);
    ko_obj_t dir_list = ko_obj_new_list(0, nullptr);
    ko_obj_t next;
    while ((next = ko_iternext(iter)) != KO_OBJ_NULL) {
        // Entries from ilistdir are sequences whose item 0 is the name; the other items are
        // dropped.
        ko_obj_list_append(dir_list, ko_obj_subscr(next, ko_obj_new_small_int(0), KO_OBJ_SENTINEL));
        // Runs once per entry, so background work is not held up for the length of a large
        // directory.
        background_callback_run_all();
    }
    return dir_list;
}

void common_hal_os_mkdir(const char *path) {
    ko_obj_t path_below;
    ko_vfs_mount_t *vfs = lookup_dir_path(common_hal_os_path_abspath(path), &path_below);
    // The virtual root and the top of a mount already exist, and "/" is what remains of a mount
    // point's path after trimming. The no-mount case is excluded before strcmp because path_below
    // is then None, not a str.
    if (vfs == KO_VFS_VIRTUAL_ROOT ||
        (vfs != KO_VFS_NO_MOUNT && std::strcmp(ko_obj_str_get_str(path_below), "/") == 0)) {
        ko_raise_OSError(EEXIST);
    }
    ko_vfs_proxy_call(vfs, KO_QSTR_mkdir, 1, &path_below);
}

void common_hal_os_remove(const char *path) {
    ko_obj_t path_below;
    ko_vfs_mount_t *vfs = lookup_path(common_hal_os_path_abspath(path), &path_below);
    ko_vfs_proxy_call(vfs, KO_QSTR_remove, 1, &path_below);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    ko_obj_t args[2];
    ko_vfs_mount_t *old_vfs = lookup_path(old_path, &args[0]);
    ko_vfs_mount_t *new_vfs = lookup_path(new_path, &args[1]);
    // A rename is carried out by a single file system, so both paths must lie on the same mount; a
    // move between mounts raises EPERM.
    if (old_vfs != new_vfs) {
        ko_raise_OSError(EPERM);
    }
    ko_vfs_proxy_call(old_vfs, KO_QSTR_rename, 2, args);
}

void common_hal_os_rmdir(const char *path) {
    ko_obj_t path_below;
    // The trimmed lookup lets a directory be named with trailing slashes, as in mkdir and listdir.
    ko_vfs_mount_t *vfs = lookup_dir_path(common_hal_os_path_abspath(path), &path_below);
    ko_vfs_proxy_call(vfs, KO_QSTR_rmdir, 1, &path_below);
}

ko_obj_t common_hal_os_stat(const char *path) {
    ko_obj_t path_below;
    ko_vfs_mount_t *vfs = lookup_path(common_hal_os_path_abspath(path), &path_below);
    // The virtual root has no file system object to ask, so its ten-item result is made up here:
    // the first item is set and the other nine are 0.
    if (vfs == KO_VFS_VIRTUAL_ROOT) {
        ko_obj_t items[10];
        items[0] = ko_obj_new_small_int(0x4000);
        for (size_t i = 1; i < 10; ++i) {
            items[i] = ko_obj_new_small_int(0);
        }
        return ko_obj_new_tuple(10, items);
    }
    return ko_vfs_proxy_call(vfs, KO_QSTR_stat, 1, &path_below);
}

ko_obj_t common_hal_os_statvfs(const char *path) {
    ko_obj_t path_below;
    ko_vfs_mount_t *vfs = lookup_path(common_hal_os_path_abspath(path), &path_below);
    // Unlike stat, this asks the file system mounted at "/" when there is one, and makes up a
    // result only when there is none.
    if (vfs == KO_VFS_VIRTUAL_ROOT) {
        ko_vfs_mount_t *root = root_mount();
        if (root == nullptr) {
            ko_obj_t items[10];
            for (size_t i = 0; i < 9; ++i) {
                items[i] = ko_obj_new_small_int(0);
            }
            items[9] = ko_obj_new_small_int(96);
            return ko_obj_new_tuple(10, items);
        }
        vfs = root;
        path_below = root_path();
    }
    return ko_vfs_proxy_call(vfs, KO_QSTR_statvfs, 1, &path_below);
}

void common_hal_os_utime(const char *path, ko_obj_t times) {
    ko_obj_t args[2];
    ko_vfs_mount_t *vfs = lookup_path(common_hal_os_path_abspath(path), &args[0]);
    // times is handed on unchanged, so its meaning and checking are left to the file system's
    // utime.
    args[1] = times;
    ko_vfs_proxy_call(vfs, KO_QSTR_utime, 2, args);
}

void common_hal_os_sync(void) {
    for (ko_vfs_mount_t *vfs = KO_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // Only FAT mounts are flushed, since their object is what disk_ioctl takes as its drive;
        // mounts of other types are passed over.
        if (ko_obj_is_exact_type(vfs->obj, &ko_fat_vfs_type)) {
            disk_ioctl(KO_OBJ_TO_PTR(vfs->obj), CTRL_SYNC, nullptr);
        }
    }
}

bool path_exists(const char *path) {
    nlr_buf_t nlr;
    // nlr_push returns 0 at first. An exception raised in stat comes back to this point with a
    // nonzero value, so control falls to the false result whatever the exception was.
    if (nlr_push(&nlr) == 0) {
        common_hal_os_stat(path);
        // The handler is popped only on the normal path, as a raise has already removed it.
        // Leaving it in place would let a later exception jump into a frame that is gone.
        nlr_pop();
        return true;
    }
    return false;
}
