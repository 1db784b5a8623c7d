// The virtual file system: the mount table that joins mounted file systems into one tree of
// absolute paths, and the block-device frame that file systems read their media through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/builtinimport.h"
#include "py/obj.h"
#include "py/objfun.h"

// ---- Mount table ------------------------------------------------------------------------------

struct ko_vfs_mount_t {
    const char *str;  // mount path, always beginning with "/"; not owned
    size_t len;
    ko_obj_t obj;
    ko_vfs_mount_t *next;
};

// Lookup results that are not records: the directory "/" above all mounts, and no mount at all.
#define KO_VFS_VIRTUAL_ROOT (static_cast<ko_vfs_mount_t *>(nullptr))
#define KO_VFS_NO_MOUNT (reinterpret_cast<ko_vfs_mount_t *>(1))

// The operations record in a file-system type's protocol slot.
struct ko_vfs_proto_t {
    uint16_t name;  // KO_QSTR_protocol_vfs
    ko_import_stat_t (*import_stat)(void *self, const char *path);
};

// The text of a path object (an interned string, str or bytes); a path with a NUL inside would name
// another file than it says, so it raises ValueError.
const char *ko_vfs_path_str(ko_obj_t path);

// For a record, path_out points into path (or at "/"); not written for the two other results.
ko_vfs_mount_t *ko_vfs_lookup_path(const char *path, const char **path_out);
ko_import_stat_t ko_vfs_import_stat(const char *path);
ko_obj_t ko_vfs_umount(ko_obj_t mnt_in);
ko_obj_t ko_vfs_open(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args);
KO_DECLARE_CONST_FUN_OBJ_KW(ko_vfs_open_obj);

// Calls method meth_name of the mounted object with at most KO_VFS_PROXY_MAX_ARGS positional
// arguments; ENODEV for no mount, EPERM for the virtual root. The os and storage layers use it too.
#define KO_VFS_PROXY_MAX_ARGS (2)
ko_obj_t ko_vfs_proxy_call(ko_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const ko_obj_t *args);

// The SD-card hook of the lookup; it does nothing in this build.
void automount_sd_card(void);

// ---- Block devices ----------------------------------------------------------------------------

#define KO_BLOCKDEV_FLAG_NATIVE (0x0001)
#define KO_BLOCKDEV_FLAG_FREE_OBJ (0x0002)  // made by the VfsFat constructor
#define KO_BLOCKDEV_FLAG_HAVE_IOCTL (0x0004)
#define KO_BLOCKDEV_FLAG_NO_FILESYSTEM (0x0008)
#define KO_BLOCKDEV_FLAG_USB_WRITABLE (0x0010)
#define KO_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED (0x0020)
#define KO_BLOCKDEV_FLAG_LOCKED (0x0040)
#define KO_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION (0x0080)

// Control requests.
#define KO_BLOCKDEV_IOCTL_INIT (1)
#define KO_BLOCKDEV_IOCTL_DEINIT (2)
#define KO_BLOCKDEV_IOCTL_SYNC (3)
#define KO_BLOCKDEV_IOCTL_BLOCK_COUNT (4)
#define KO_BLOCKDEV_IOCTL_BLOCK_SIZE (5)

// The block operations of a native device, each given the device's own object: reads and writes
// answer 0 for success and anything else for a failure; a control request answers true when it
// is answered, the answer in *out_value. A device type offers its record in its protocol slot.
struct ko_vfs_blockdev_ops_t {
    uint16_t name;  // KO_QSTR_protocol_blockdev
    ko_uint_t (*read)(ko_obj_t self, uint8_t *buf, uint32_t block_num, uint32_t num_blocks);
    ko_uint_t (*write)(ko_obj_t self, const uint8_t *buf, uint32_t block_num, uint32_t num_blocks);
    bool (*ioctl)(ko_obj_t self, uint32_t op, uint32_t arg, size_t *out_value);
};

struct ko_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    // A native device (KO_BLOCKDEV_FLAG_NATIVE): its operations and the object they are given.
    const ko_vfs_blockdev_ops_t *ops;
    ko_obj_t dev;
    // A device written in Python: ready-made call frames of its methods, word 0 the function,
    // word 1 the object passed as self, then the arguments each call writes.
    ko_obj_t readblocks[5];
    ko_obj_t writeblocks[5];  // word 0 null: the device cannot be written
    union {
        ko_obj_t ioctl[4];
        struct {
            ko_obj_t sync[2];
            ko_obj_t count[2];
        } old;
    } u;
};

// Fills the frame from bdev: a native device when its type (not a class made from it) offers
// block operations, else through its Python methods.
void ko_vfs_blockdev_init(ko_vfs_blockdev_t *self, ko_obj_t bdev);
// Makes the frame a native device's: dev is passed to each operation.
void ko_vfs_blockdev_init_native(ko_vfs_blockdev_t *self, const ko_vfs_blockdev_ops_t *ops, ko_obj_t dev);
int ko_vfs_blockdev_read(ko_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf);
int ko_vfs_blockdev_write(ko_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf);
ko_obj_t ko_vfs_blockdev_ioctl(ko_vfs_blockdev_t *self, uintptr_t op, uintptr_t arg);
