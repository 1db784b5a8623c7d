// The block-device frame: ready-made call frames for a device's block methods, native or Python.
#include <cerrno>
#include <cstring>

#include "extmod/vfs.h"
#include "py/binary.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/sdcardio/SDCard.h"

void ko_vfs_blockdev_init(ko_vfs_blockdev_t *self, ko_obj_t bdev) {
    ko_load_method(bdev, KO_QSTR_readblocks, self->readblocks);
    ko_load_method_maybe(bdev, KO_QSTR_writeblocks, self->writeblocks);
    ko_load_method_maybe(bdev, KO_QSTR_ioctl, self->u.ioctl);
    if (ko_obj_is_exact_type(bdev, &sdcardio_SDCard_type)) {
        self->flags |= KO_BLOCKDEV_FLAG_NATIVE | KO_BLOCKDEV_FLAG_HAVE_IOCTL;
        ko_obj_t *frames[3] = {self->readblocks, self->writeblocks, self->u.ioctl};
        const void *natives[3] = {reinterpret_cast<const void *>(sdcardio_sdcard_readblocks),
            reinterpret_cast<const void *>(sdcardio_sdcard_writeblocks),
            reinterpret_cast<const void *>(sdcardio_sdcard_ioctl)};
        for (int i = 0; i < 3; ++i) {
            frames[i][0] = ko_const_none;
            frames[i][1] = bdev;
            frames[i][2] = const_cast<void *>(natives[i]);
        }
    }
    if (self->u.ioctl[0] != KO_OBJ_NULL) {
        self->flags |= KO_BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        ko_load_method_maybe(bdev, KO_QSTR_sync, self->u.old.sync);
        ko_load_method(bdev, KO_QSTR_count, self->u.old.count);
    }
}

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

int ko_vfs_blockdev_read(ko_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    if (self->flags & KO_BLOCKDEV_FLAG_NATIVE) {
        auto f = reinterpret_cast<ko_vfs_blockdev_read_fun_t>(self->readblocks[2]);
        return static_cast<int>(f(self->readblocks[1], buf, static_cast<uint32_t>(block_num),
            static_cast<uint32_t>(num_blocks)));
    }
    return ko_vfs_blockdev_call_rw(self->readblocks, block_num, 0, num_blocks * self->block_size, buf, 2, true);
}

int ko_vfs_blockdev_write(ko_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    if (self->writeblocks[0] == KO_OBJ_NULL) {
        return -EROFS;
    }
    if (self->flags & KO_BLOCKDEV_FLAG_NATIVE) {
        auto f = reinterpret_cast<ko_vfs_blockdev_write_fun_t>(self->writeblocks[2]);
        return static_cast<int>(f(self->writeblocks[1], buf, static_cast<uint32_t>(block_num),
            static_cast<uint32_t>(num_blocks)));
    }
    return ko_vfs_blockdev_call_rw(self->writeblocks, block_num, 0, num_blocks * self->block_size,
        const_cast<uint8_t *>(buf), 2, false);
}

ko_obj_t ko_vfs_blockdev_ioctl(ko_vfs_blockdev_t *self, uintptr_t op, uintptr_t arg) {
    if (self->flags & KO_BLOCKDEV_FLAG_HAVE_IOCTL) {
        if (self->flags & KO_BLOCKDEV_FLAG_NATIVE) {
            auto f = reinterpret_cast<ko_vfs_blockdev_ioctl_fun_t>(self->u.ioctl[2]);
            size_t out_value = 0;
            if (f(self->u.ioctl[1], static_cast<uint32_t>(op), static_cast<uint32_t>(arg), &out_value)) {
                // Counts of cards over 512 GiB do not fit a small int.
                return ko_obj_new_int_from_uint(static_cast<ko_uint_t>(out_value));
            }
            return ko_const_none;
        }
        self->u.ioctl[2] = ko_obj_new_small_int(static_cast<ko_int_t>(op));
        self->u.ioctl[3] = ko_obj_new_small_int(static_cast<ko_int_t>(arg));
        return ko_call_method_n_kw(2, 0, self->u.ioctl);
    }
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
