// The mount table: path lookup, forwarding to the mounted file system's methods, the importer's
// stat, the end-of-run unmount and the built-in open.
#include "extmod/vfs.h"

#include <cerrno>
#include <cstring>

#include "py/argcheck.h"
#include "py/korinport.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/proto.h"
#include "py/runtime.h"
#include "py/state.h"

// Joins mounted file systems into one path tree. A lookup walks the linked list of mount records
// kept in the VM state and answers with a record or with one of two sentinels, virtual root or no
// mount, which must be ruled out before the result is dereferenced. Operations are then forwarded
// by method name through ko_vfs_proxy_call, which turns both sentinels into OSError. The current
// mount, also VM state, decides where relative paths go, and unmounting has to keep it consistent
// with the list.
void automount_sd_card(void) {}

const char *ko_vfs_path_str(ko_obj_t path) {
    size_t len;
    const char *text = ko_obj_str_get_data(path, &len);
    if (std::memchr(text, '\0', len) != nullptr) {
        ko_raise_ValueError(KO_ERROR_TEXT("embedded null byte"));
    }
    return text;
}

// The first matching record in list order wins, so nothing behind a record for "/" is reached.
ko_vfs_mount_t *ko_vfs_lookup_path(const char *path, const char **path_out) {
    const char *rest = path;
    // Inside a mount, a relative path goes there unchanged. At the virtual root it is searched as
    // if it began with "/", so "sd/a" and "/sd/a" are the same.
    if (*path != '/' && KO_STATE_VM(vfs_cur) != KO_VFS_VIRTUAL_ROOT) {
        *path_out = path;
        return KO_STATE_VM(vfs_cur);
    }
    if (*rest == '/') {
        ++rest;
    }
    // Both "" and "/" end here, before the table is searched, even if something is mounted at "/".
    if (*rest == '\0') {
        return KO_VFS_VIRTUAL_ROOT;
    }
    automount_sd_card();
    for (ko_vfs_mount_t *vfs = KO_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // Length without the leading slash. For mount "/sd" it is 2: "/sd/a.txt" leaves "/a.txt"
        // and "/sd" leaves "/", but "/sdx" has 'x' after the prefix and does not match. Zero means
        // a mount at "/", which gets the whole path.
        size_t len = vfs->len - 1;
        if (len == 0) {
            *path_out = path;
            return vfs;
        }
        if (std::strncmp(rest, vfs->str + 1, len) == 0) {
            if (rest[len] == '/') {
                *path_out = rest + len;
                return vfs;
            }
            if (rest[len] == '\0') {
                *path_out = "/";
                return vfs;
            }
        }
    }
    return KO_VFS_NO_MOUNT;
}

// As ko_vfs_lookup_path for a path object; *path_out becomes a new object of the path's own
// string type (str or bytes) holding the path below the mount, or null.
static ko_vfs_mount_t *lookup_path(ko_obj_t path_in, ko_obj_t *path_out) {
    const char *path = ko_vfs_path_str(path_in);
    const char *below;
    ko_vfs_mount_t *vfs = ko_vfs_lookup_path(path, &below);
    if (vfs != KO_VFS_VIRTUAL_ROOT && vfs != KO_VFS_NO_MOUNT) {
        const ko_obj_type_t *type = ko_obj_is_qstr(path_in) ? &ko_type_str : ko_obj_get_type(path_in);
        *path_out = ko_obj_new_str_of_type(type, reinterpret_cast<const uint8_t *>(below), std::strlen(below));
    } else {
        *path_out = KO_OBJ_NULL;
    }
    return vfs;
}

ko_obj_t ko_vfs_proxy_call(ko_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const ko_obj_t *args) {
    KO_ASSERT_OR_FAIL("mount table", n_args <= KO_VFS_PROXY_MAX_ARGS);
    if (vfs == KO_VFS_NO_MOUNT) {
        ko_raise_OSError(ENODEV);
    }
    if (vfs == KO_VFS_VIRTUAL_ROOT) {
        ko_raise_OSError(EPERM);
    }
    // Call frame: the method and its self take the first two words, the arguments follow.
    ko_obj_t frame[2 + KO_VFS_PROXY_MAX_ARGS];
    ko_load_method(vfs->obj, meth_name, frame);
    if (args != nullptr) {
        std::memcpy(frame + 2, args, n_args * sizeof(ko_obj_t));
    }
    return ko_call_method_n_kw(n_args, 0, frame);
}

ko_import_stat_t ko_vfs_import_stat(const char *path) {
    const char *below;
    ko_vfs_mount_t *vfs = ko_vfs_lookup_path(path, &below);
    if (vfs == KO_VFS_VIRTUAL_ROOT || vfs == KO_VFS_NO_MOUNT) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    const ko_vfs_proto_t *proto = static_cast<const ko_vfs_proto_t *>(ko_proto_get(KO_QSTR_protocol_vfs, vfs->obj));
    if (proto != nullptr) {
        return proto->import_stat(KO_OBJ_TO_PTR(vfs->obj), below);
    }
    ko_obj_t stat;
    nlr_buf_t nlr;
    // Whatever stat raises means "not there" to the importer. The result is unpacked outside this
    // guard, so a malformed one does raise.
    if (nlr_push(&nlr) == 0) {
        ko_obj_t path_below = ko_obj_new_str_from_cstr(below);
        stat = ko_vfs_proxy_call(vfs, KO_QSTR_stat, 1, &path_below);
        nlr_pop();
    } else {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    ko_obj_t *items;
    ko_obj_get_array_fixed_n(stat, 10, &items);
    ko_int_t st_mode = ko_obj_get_int(items[0]);
    return (st_mode & 0x4000) ? KO_IMPORT_STAT_DIR : KO_IMPORT_STAT_FILE;
}

// Accepts either the mount path, which must match exactly, or the mounted object itself.
ko_obj_t ko_vfs_umount(ko_obj_t mnt_in) {
    const char *mnt_str = nullptr;
    size_t mnt_len = 0;
    if (ko_obj_is_str(mnt_in)) {
        mnt_str = ko_obj_str_get_data(mnt_in, &mnt_len);
    }
    ko_vfs_mount_t *vfs = nullptr;
    // Walking the links, not the records, lets the head be removed like any other record.
    for (ko_vfs_mount_t **link = &KO_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        ko_vfs_mount_t *m = *link;
        if ((mnt_str != nullptr && m->len == mnt_len && std::memcmp(m->str, mnt_str, mnt_len) == 0) ||
            m->obj == mnt_in) {
            vfs = m;
            *link = m->next;
            break;
        }
    }
    if (vfs == nullptr) {
        ko_raise_OSError(EINVAL);
    }
    if (KO_STATE_VM(vfs_cur) == vfs) {
        KO_STATE_VM(vfs_cur) = KO_VFS_VIRTUAL_ROOT;
    }
    // The record is already unlinked, so the mount is gone even if this method raises.
    ko_vfs_proxy_call(vfs, KO_QSTR_umount, 0, nullptr);
    return ko_const_none;
}

ko_obj_t ko_vfs_open(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_file, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_mode, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR_r)}},
        {KO_QSTR_buffering, KO_ARG_INT, {.u_int = -1}},
        {KO_QSTR_encoding, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[4];
    ko_arg_parse_all(n_args, pos_args, kw_args, 4, allowed_args, args);
    ko_obj_t forward[2];
    // For a sentinel forward[0] is null, but the proxy call raises before using it. Buffering and
    // encoding are accepted and not forwarded.
    ko_vfs_mount_t *vfs = lookup_path(args[ARG_file].u_obj, &forward[0]);
    forward[1] = args[ARG_mode].u_obj;
    return ko_vfs_proxy_call(vfs, KO_QSTR_open, 2, forward);
}
// The minimum is 0 positional arguments because file may come as a keyword; the parser enforces
// its presence.
KO_DEFINE_CONST_FUN_OBJ_KW(ko_vfs_open_obj, 0, ko_vfs_open);
