// The internal drive's block device: drive block 0 is a boot record made up on every read, with
// one FAT partition from block 1 over all flash blocks; drive block n is flash block n - 1.
#include "supervisor/flash.h"

#include <cstring>

#include "extmod/vfs_fat.h"
#include "supervisor/shared/tick.h"

static bool filesystem_dirty = false;  // across runs: cleared by each flush

static void build_partition(uint8_t *buf, int boot, int type, uint32_t start_block, uint32_t num_blocks) {
    buf[0] = static_cast<uint8_t>(boot);
    uint8_t chs = num_blocks == 0 ? 0x00 : 0xFF;
    buf[1] = buf[2] = buf[3] = chs;
    buf[4] = static_cast<uint8_t>(type);
    buf[5] = buf[6] = buf[7] = chs;
    for (int i = 0; i < 4; ++i) {
        buf[8 + i] = static_cast<uint8_t>(start_block >> (8 * i));
        buf[12 + i] = static_cast<uint8_t>(num_blocks >> (8 * i));
    }
}

bool flash_ioctl(ko_obj_t self_in, uint32_t cmd, uint32_t arg, size_t *out_value) {
    (void)arg;
    if (out_value != nullptr) {
        *out_value = 0;
    }
    switch (cmd) {
        case KO_BLOCKDEV_IOCTL_INIT: supervisor_flash_init(); return true;
        case KO_BLOCKDEV_IOCTL_DEINIT:
        case KO_BLOCKDEV_IOCTL_SYNC: supervisor_flash_flush(); return true;
        case KO_BLOCKDEV_IOCTL_BLOCK_COUNT: *out_value = supervisor_flash_get_block_count() + 1; return true;
        case KO_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out_value = static_cast<ko_vfs_blockdev_t *>(KO_OBJ_TO_PTR(self_in))->block_size;
            return true;
        default: return false;
    }
}

ko_uint_t flash_read_blocks(ko_obj_t self_in, uint8_t *dest, uint32_t block_num, uint32_t num_blocks) {
    if (block_num != 0) {
        return supervisor_flash_read_blocks(dest, block_num - 1, num_blocks);
    }
    std::memset(dest, 0, 446);
    size_t count = 0;
    flash_ioctl(self_in, KO_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &count);
    build_partition(dest + 446, 0, 0x06, 1, static_cast<uint32_t>(count - 1));
    build_partition(dest + 462, 0, 0, 0, 0);
    build_partition(dest + 478, 0, 0, 0, 0);
    build_partition(dest + 494, 0, 0, 0, 0);
    dest[510] = 0x55;
    dest[511] = 0xAA;
    if (num_blocks <= 1) {
        return 0;
    }
    return supervisor_flash_read_blocks(dest + 512, 0, num_blocks - 1);
}

ko_uint_t flash_write_blocks(ko_obj_t self_in, const uint8_t *src, uint32_t block_num, uint32_t num_blocks) {
    (void)self_in;
    if (block_num == 0) {
        // Block 0 always reads back as the made-up record: a write of it alone is dropped.
        return num_blocks > 1 ? 1 : 0;
    }
    if (!filesystem_dirty) {
        supervisor_enable_tick();
        filesystem_dirty = true;
    }
    return supervisor_flash_write_blocks(src, block_num - 1, num_blocks);
}

void supervisor_flash_flush(void) {
    port_internal_flash_flush();
    if (filesystem_dirty) {
        supervisor_disable_tick();
    }
    filesystem_dirty = false;
}

static const ko_vfs_blockdev_ops_t flash_blockdev_ops = {
    KO_QSTR_protocol_blockdev,
    flash_read_blocks,
    flash_write_blocks,
    flash_ioctl,
};

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &ko_fat_vfs_type;
    // The operations are given the drive's own block-device record, whose block size they answer.
    ko_vfs_blockdev_init_native(&vfs->blockdev, &flash_blockdev_ops, KO_OBJ_FROM_PTR(&vfs->blockdev));
    vfs->blockdev.block_size = supervisor_flash_get_block_size();
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 1;
}
