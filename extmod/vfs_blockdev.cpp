// The block-device frame: one set of block operations over native devices (their operations
// record) and devices written in Python (ready-made call frames of their methods).
#include <cerrno>
#include <cstring>

#include "extmod/vfs.h"
#include "py/binary.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/proto.h"
#include "py/runtime.h"

// A class made in Python from a native device type inherits its protocol slot, but its objects
// are instances whose methods may differ: only the native type itself counts.
static const ko_vfs_blockdev_ops_t *native_ops(ko_obj_t bdev) {
    if (ko_obj_get_type(bdev)->flags & KO_TYPEFLAG_USER_CLASS) {
        return nullptr;
    }
    return static_cast<const ko_vfs_blockdev_ops_t *>(ko_proto_get(KO_QSTR_protocol_blockdev, bdev));
}

void ko_vfs_blockdev_init_native(ko_vfs_blockdev_t *self, const ko_vfs_blockdev_ops_t *ops, ko_obj_t dev) {
    self->flags |= KO_BLOCKDEV_FLAG_NATIVE | KO_BLOCKDEV_FLAG_HAVE_IOCTL;
    self->ops = ops;
    self->dev = dev;
}

void ko_vfs_blockdev_init(ko_vfs_blockdev_t *self, ko_obj_t bdev) {
    // A native device must offer readblocks too, and raises alike when it does not.
    ko_load_method(bdev, KO_QSTR_readblocks, self->readblocks);
    ko_load_method_maybe(bdev, KO_QSTR_writeblocks, self->writeblocks);
    ko_load_method_maybe(bdev, KO_QSTR_ioctl, self->u.ioctl);
    if (const ko_vfs_blockdev_ops_t *ops = native_ops(bdev)) {
        ko_vfs_blockdev_init_native(self, ops, bdev);
        return;
    }
    if (self->u.ioctl[0] != KO_OBJ_NULL) {
        self->flags |= KO_BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        ko_load_method_maybe(bdev, KO_QSTR_sync, self->u.old.sync);
        ko_load_method(bdev, KO_QSTR_count, self->u.old.count);
    }
}

// ---- Devices written in Python ------------------------------------------------------------------

// Calls a Python readblocks or writeblocks with a bytearray holding a copy of buf, whose bytes a
// read copies back. The method may keep, resize or clear what it is given: so it is never given the
// file system's own buffer.
static int ko_vfs_blockdev_call_rw(ko_obj_t *frame, size_t block_num, size_t block_off, size_t len, void *buf,
                                   size_t n_args, bool read) {
    ko_obj_t data = ko_obj_new_bytearray(len, buf);
    frame[2] = ko_obj_new_small_int(static_cast<ko_int_t>(block_num));
    frame[3] = data;
    frame[4] = ko_obj_new_small_int(static_cast<ko_int_t>(block_off));
    ko_obj_t ret = ko_call_method_n_kw(n_args, 0, frame);
    frame[3] = ko_const_none;
    int err = 0;
    if (ret == ko_const_false) {
        err = -EIO;
    } else if (ret != ko_const_none && ret != ko_const_true) {
        ko_int_t i = ko_obj_get_int(ret);
        err = i > 0 ? -EINVAL : i;
    }
    if (read && err == 0) {
        ko_buffer_info_t got;
        ko_get_buffer_raise(data, &got, KO_BUFFER_READ);
        if (got.len < len) {
            return -EIO;
        }
        std::memcpy(buf, got.buf, len);
    }
    return err;
}

static int python_read(ko_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    return ko_vfs_blockdev_call_rw(self->readblocks, block_num, 0, num_blocks * self->block_size, buf, 2, true);
}

static int python_write(ko_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    if (self->writeblocks[0] == KO_OBJ_NULL) {
        return -EROFS;
    }
    return ko_vfs_blockdev_call_rw(self->writeblocks, block_num, 0, num_blocks * self->block_size,
                                   const_cast<uint8_t *>(buf), 2, false);
}

// The answer is passed back as the method gave it.
static ko_obj_t python_ioctl(ko_vfs_blockdev_t *self, uintptr_t op, uintptr_t arg) {
    if (self->flags & KO_BLOCKDEV_FLAG_HAVE_IOCTL) {
        self->u.ioctl[2] = ko_obj_new_small_int(static_cast<ko_int_t>(op));
        self->u.ioctl[3] = ko_obj_new_small_int(static_cast<ko_int_t>(arg));
        return ko_call_method_n_kw(2, 0, self->u.ioctl);
    }
    // Without ioctl only sync and the block count have methods.
    if (op == KO_BLOCKDEV_IOCTL_SYNC) {
        if (self->u.old.sync[0] != KO_OBJ_NULL) {
            ko_call_method_n_kw(0, 0, self->u.old.sync);
        }
        return ko_const_none;
    }
    if (op == KO_BLOCKDEV_IOCTL_BLOCK_COUNT) {
        return ko_call_method_n_kw(0, 0, self->u.old.count);
    }
    return ko_const_none;
}

// ---- Every device -------------------------------------------------------------------------------

int ko_vfs_blockdev_read(ko_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    if (self->flags & KO_BLOCKDEV_FLAG_NATIVE) {
        return static_cast<int>(
            self->ops->read(self->dev, buf, static_cast<uint32_t>(block_num), static_cast<uint32_t>(num_blocks)));
    }
    return python_read(self, block_num, num_blocks, buf);
}

int ko_vfs_blockdev_write(ko_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    if (self->flags & KO_BLOCKDEV_FLAG_NATIVE) {
        if (self->ops->write == nullptr) {
            return -EROFS;
        }
        return static_cast<int>(
            self->ops->write(self->dev, buf, static_cast<uint32_t>(block_num), static_cast<uint32_t>(num_blocks)));
    }
    return python_write(self, block_num, num_blocks, buf);
}

ko_obj_t ko_vfs_blockdev_ioctl(ko_vfs_blockdev_t *self, uintptr_t op, uintptr_t arg) {
    if (self->flags & KO_BLOCKDEV_FLAG_NATIVE) {
        size_t out_value = 0;
        if (self->ops->ioctl(self->dev, static_cast<uint32_t>(op), static_cast<uint32_t>(arg), &out_value)) {
            // Counts of cards over 512 GiB do not fit a small int.
            return ko_obj_new_int_from_uint(static_cast<ko_uint_t>(out_value));
        }
        return ko_const_none;
    }
    return python_ioctl(self, op, arg);
}
