// Write protection of FAT volumes: bits of the block-device flags.
#include "extmod/vfs_fat.h"

// Keeps the protection state of a volume as single bits in blockdev.flags: each setter changes its
// own bit through set_flag and leaves the rest alone, and filesystem_is_writable_by_python works
// out the answer from the current bits at each call.
static void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        vfs->blockdev.flags &= static_cast<uint16_t>(~flag);
    }
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, KO_BLOCKDEV_FLAG_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, KO_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection) {
    set_flag(vfs, KO_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, ignore_write_protection);
}

bool filesystem_is_writable_by_python(fs_user_mount_t *vfs) {
    uint16_t flags = vfs->blockdev.flags;
    if (flags & KO_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) {
        return true;
    }
    // Python is refused only when both bits are set; either one alone still lets it write, so the
    // setters may be called in any order.
    uint16_t both = KO_BLOCKDEV_FLAG_USB_WRITABLE | KO_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED;
    return (flags & both) != both;
}

void blockdev_unlock(fs_user_mount_t *fs_mount) {
    set_flag(fs_mount, KO_BLOCKDEV_FLAG_LOCKED, false);
}
