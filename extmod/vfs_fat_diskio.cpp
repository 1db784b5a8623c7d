// The FAT kit's disk hooks over the block-device frame of the FAT object that owns the volume,
// with its time stamp and the serial number of new volumes.
#include <cerrno>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/diskio.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "supervisor/port.h"

static fs_user_mount_t *disk_get_device(void *bdev) {
    return static_cast<fs_user_mount_t *>(bdev);
}

// Operations of native devices under way. The kit yields only inside disk operations (a card's
// transfers wait with the background work running), so while none is under way no operation of
// the kit on a native device's volume is half done. Python devices are not counted: their volumes
// are never written from the background.
static uint8_t native_ops_in_progress;  // across runs: every increment has its decrement

bool vfs_fat_native_disk_busy(void) {
    return native_ops_in_progress != 0;
}

static bool is_native(const fs_user_mount_t *vfs) {
    return (vfs->blockdev.flags & KO_BLOCKDEV_FLAG_NATIVE) != 0;
}

// One call of the volume's device. A device written in Python runs code of its own, which may
// raise past the kit: the volume is marked for the call's length, and unmarked however it ends;
// dropped files are not closed meanwhile (their close would use the volume halfway through).
struct device_call_t {
    nlr_jump_callback_node_t node;
    FATFS *python_volume;  // null for a native device
};

static void device_call_unwound(void *ctx) {
    static_cast<device_call_t *>(ctx)->python_volume->device_running = false;
    gc_release_finalisers_later();
}

static void begin_device_call(fs_user_mount_t *vfs, device_call_t *call) {
    if (is_native(vfs)) {
        call->python_volume = nullptr;
        native_ops_in_progress++;
        return;
    }
    call->python_volume = &vfs->fatfs;
    vfs->fatfs.device_running = true;
    gc_hold_finalisers_later();
    nlr_push_jump_callback(&call->node, device_call_unwound);
}

static void end_device_call(fs_user_mount_t *vfs, device_call_t *call) {
    if (call->python_volume == nullptr) {
        native_ops_in_progress--;
        return;
    }
    (void)vfs;
    nlr_pop_jump_callback(true);
}

DRESULT disk_read(bdev_t pdrv, uint8_t *buff, uint32_t sector, unsigned count) {
    fs_user_mount_t *vfs = disk_get_device(pdrv);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    device_call_t call;
    begin_device_call(vfs, &call);
    int ret = ko_vfs_blockdev_read(&vfs->blockdev, sector, count, buff);
    end_device_call(vfs, &call);
    return ret == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(bdev_t pdrv, const uint8_t *buff, uint32_t sector, unsigned count) {
    fs_user_mount_t *vfs = disk_get_device(pdrv);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    device_call_t call;
    begin_device_call(vfs, &call);
    int ret = ko_vfs_blockdev_write(&vfs->blockdev, sector, count, buff);
    end_device_call(vfs, &call);
    if (ret == -EROFS) {
        return RES_WRPRT;
    }
    return ret == 0 ? RES_OK : RES_ERROR;
}

// A count or size answer as an unsigned 32-bit value: ints of any size keep their low 32 bits,
// so that cards of 2^30 sectors and more are counted right; anything else raises TypeError.
static uint32_t answer_to_uint(ko_obj_t answer) {
    if (ko_obj_is_small_int(answer) || ko_obj_is_exact_type(answer, &ko_type_int)) {
        return static_cast<uint32_t>(ko_obj_int_get_truncated(answer));
    }
    return static_cast<uint32_t>(ko_obj_get_int(answer));
}

DRESULT disk_ioctl(bdev_t pdrv, uint8_t cmd, void *buff) {
    fs_user_mount_t *vfs = disk_get_device(pdrv);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    static const uint8_t op_map[8] = {
        KO_BLOCKDEV_IOCTL_SYNC,
        KO_BLOCKDEV_IOCTL_BLOCK_COUNT,
        KO_BLOCKDEV_IOCTL_BLOCK_SIZE,
        0,
        0,
        KO_BLOCKDEV_IOCTL_INIT,
        0,
        0,
    };
    uint8_t bdev_op = op_map[cmd % 8];
    ko_obj_t ret = ko_const_none;
    if (bdev_op != 0) {
        device_call_t call;
        begin_device_call(vfs, &call);
        ret = ko_vfs_blockdev_ioctl(&vfs->blockdev, bdev_op, 0);
        end_device_call(vfs, &call);
    }
    switch (cmd) {
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *static_cast<uint32_t *>(buff) = answer_to_uint(ret); return RES_OK;
        case GET_SECTOR_SIZE: {
            uint32_t size = ret == ko_const_none ? 512 : answer_to_uint(ret);
            *static_cast<uint16_t *>(buff) = static_cast<uint16_t>(size);
            vfs->blockdev.block_size = size;
            return RES_OK;
        }
        case GET_BLOCK_SIZE: *static_cast<uint32_t *>(buff) = 1; return RES_OK;
        case IOCTL_INIT:
        case IOCTL_STATUS: {
            DSTATUS stat;
            if (ret != ko_const_none && (KO_OBJ_WORD(ret) >> 1) != 0) {
                stat = STA_NOINIT;
            } else if (!filesystem_is_writable_by_python(vfs)) {
                stat = STA_PROTECT;
            } else {
                stat = 0;
            }
            *static_cast<DSTATUS *>(buff) = stat;
            return RES_OK;
        }
        default: return RES_PARERR;
    }
}

// 2016-09-01 16:43:34: the board has no clock.
uint32_t get_fattime(void) {
    return 0x49218571;
}

uint32_t make_volid(void) {
    return port_make_volume_id();
}
