// The internal drive: its made-up boot record, the tick it holds while writes are pending, the
// drive manager's first boot and its path lookup, and the random source and device id.
#include "drive_fixture.h"

#include <tw/entropy_model.h>

#include "extmod/vfs_fat.h"
#include "py/state.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

using Drive = DriveTest;

static const ko_obj_t kSelf = KO_OBJ_NULL;

TEST_F(Drive, BlockZeroIsAMadeUpBootRecord) {
    std::vector<uint8_t> buf(3 * kBlock, 0xEE);
    fill_flash(0x12);
    ASSERT_EQ(flash_read_blocks(kSelf, buf.data(), 0, 3), 0u);
    std::vector<uint8_t> record(kBlock, 0);
    const uint8_t entry[16] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0xF8, 0x07, 0, 0};
    std::memcpy(record.data() + 446, entry, 16);
    record[510] = 0x55;
    record[511] = 0xAA;
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + kBlock), record);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + kBlock, buf.end()), std::vector<uint8_t>(2 * kBlock, 0x12));

    // Block 0 alone is accepted and dropped; with more it is refused and nothing is written.
    auto a = block_of(0xA1);
    std::vector<uint8_t> two(2 * kBlock, 0xB2);
    EXPECT_EQ(flash_write_blocks(kSelf, a.data(), 0, 1), 0u);
    EXPECT_EQ(flash_write_blocks(kSelf, two.data(), 0, 2), 1u);
    ASSERT_EQ(flash_read_blocks(kSelf, buf.data(), 0, 2), 0u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + kBlock), record);
    EXPECT_EQ(in_flash(0), block_of(0x12));

    // Drive block n is flash block n - 1.
    EXPECT_EQ(flash_write_blocks(kSelf, a.data(), 5, 1), 0u);
    EXPECT_EQ(read_block(4), a);

    size_t value = 7;
    ko_vfs_blockdev_t bdev = {};
    bdev.block_size = 512;
    EXPECT_TRUE(flash_ioctl(KO_OBJ_FROM_PTR(&bdev), KO_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &value));
    EXPECT_EQ(value, 2041u);
    EXPECT_TRUE(flash_ioctl(KO_OBJ_FROM_PTR(&bdev), KO_BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &value));
    EXPECT_EQ(value, 512u);
    EXPECT_FALSE(flash_ioctl(KO_OBJ_FROM_PTR(&bdev), 0, 0, &value));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(flash_ioctl(KO_OBJ_FROM_PTR(&bdev), 6, 0, &value));
}

// While writes are pending the drive holds the tick, so the countdown flushes them within about
// a second; that includes the rows of a page that a write moved the cache to.
TEST_F(Drive, PendingWritesReachFlashWithinASecond) {
    fill_flash(0x21);
    auto a = block_of(0xA2), b = block_of(0xB3);
    ASSERT_EQ(flash_write_blocks(kSelf, a.data(), 1 + 8, 1), 0u);
    ASSERT_EQ(flash_write_blocks(kSelf, b.data(), 1 + 80, 1), 0u);  // moves the cache: 8 is flushed
    EXPECT_EQ(in_flash(8), a);
    EXPECT_EQ(in_flash(80), block_of(0x21));
    ko_hal_delay_ms(1100);
    EXPECT_EQ(in_flash(80), b);
    // A flushed drive holds no tick: nothing more happens, however long the wait.
    uint32_t erases = tw_flash_erase_count(80 / 8);
    ko_hal_delay_ms(3000);
    EXPECT_EQ(tw_flash_erase_count(80 / 8), erases);
}

TEST_F(Drive, TheFlushCountdownRequestsEveryThousandTicks) {
    filesystem_flush();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 999; ++i) {
            filesystem_tick();
        }
        EXPECT_FALSE(filesystem_flush_requested);
        filesystem_tick();
        EXPECT_TRUE(filesystem_flush_requested);
        filesystem_background();
        EXPECT_FALSE(filesystem_flush_requested);
    }
}

TEST_F(Drive, FirstBootCreatesTheDriveAndLaterBootsChangeNothing) {
    EXPECT_FALSE(filesystem_init(false, false));  // blank flash in safe mode: nothing is written
    for (size_t i = 0; i < TW_FLASH_SIZE; ++i) {
        ASSERT_EQ(flash()[i], 0xFF) << i;
    }
    EXPECT_FALSE(filesystem_present());
    EXPECT_EQ(filesystem_tarnwick(), nullptr);

    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *vfs = filesystem_tarnwick();
    ASSERT_NE(vfs, nullptr);
    EXPECT_EQ(vfs->blockdev.flags, KO_BLOCKDEV_FLAG_NATIVE | KO_BLOCKDEV_FLAG_HAVE_IOCTL);
    EXPECT_EQ(KO_STATE_VM(vfs_mount_table)->obj, KO_OBJ_FROM_PTR(vfs));
    EXPECT_EQ(KO_STATE_VM(vfs_cur), KO_STATE_VM(vfs_mount_table));
    FIL f;
    EXPECT_EQ(f_open(&vfs->fatfs, &f, "/code.py", FA_READ), FR_OK);
    EXPECT_EQ(f_size(&f), 22u);
    f_close(&f);
    // The volume starts at offset 0 of the flash.
    EXPECT_EQ(flash()[510], 0x55);
    EXPECT_EQ(flash()[511], 0xAA);

    std::vector<uint8_t> image(flash(), flash() + TW_FLASH_SIZE);
    ASSERT_EQ(f_unlink(&vfs->fatfs, "/lib"), FR_OK);
    filesystem_flush();
    std::vector<uint8_t> changed(flash(), flash() + TW_FLASH_SIZE);
    ASSERT_TRUE(filesystem_init(true, false));  // mounts, even with /lib gone, and changes nothing
    EXPECT_TRUE(std::equal(changed.begin(), changed.end(), flash()));

    ASSERT_TRUE(filesystem_init(false, true));  // forced: created afresh
    EXPECT_EQ(f_open(&vfs->fatfs, &f, "/lib", FA_READ), FR_NO_FILE);
    FILINFO fno;
    EXPECT_EQ(f_stat(&vfs->fatfs, "/lib", &fno), FR_OK);

    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(false);
    EXPECT_EQ(vfs->blockdev.flags, 0x25);
    EXPECT_TRUE(filesystem_is_writable_by_python(vfs));
    filesystem_set_internal_writable_by_usb(true);
    EXPECT_FALSE(filesystem_is_writable_by_python(vfs));
    filesystem_set_ignore_write_protection(vfs, true);
    EXPECT_TRUE(filesystem_is_writable_by_python(vfs));
    filesystem_set_ignore_write_protection(vfs, false);
    filesystem_set_internal_concurrent_write_protection(false);
    EXPECT_TRUE(filesystem_is_writable_by_python(vfs));
    blockdev_unlock(vfs);
    EXPECT_EQ(vfs->blockdev.flags, 0x15);
}

TEST_F(Drive, ThePathToTheFatObjectThatHoldsIt) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *internal = filesystem_tarnwick();
    fs_user_mount_t card = {};
    card.base.type = &ko_fat_vfs_type;
    ko_vfs_mount_t sd = {"/sd", 3, KO_OBJ_FROM_PTR(&card), KO_STATE_VM(vfs_mount_table)};
    KO_STATE_VM(vfs_mount_table) = &sd;
    KO_STATE_VM(vfs_cur) = KO_VFS_VIRTUAL_ROOT;
    struct Case {
        const char *path;
        fs_user_mount_t *vfs;
        const char *below;
    };
    const Case cases[] = {
        {"/", internal, "/"},       {"/sd/x.txt", &card, "/x.txt"},       {"/sd", &card, ""},
        {"/sdx", internal, "/sdx"}, {"/lib/x.py", internal, "/lib/x.py"},
    };
    for (const Case &c : cases) {
        const char *below = nullptr;
        EXPECT_EQ(filesystem_for_path(c.path, &below), c.vfs) << c.path;
        EXPECT_STREQ(below, c.below) << c.path;
    }
    // A relative path is taken from the working directory, here the card's mount.
    ko_obj_t exc = catch_raise([&] {
        KO_STATE_VM(cwd_path) = "/sd";
        KO_STATE_VM(vfs_cur) = &sd;
        const char *below = nullptr;
        EXPECT_EQ(filesystem_for_path("x.txt", &below), &card);
        EXPECT_STREQ(below, "/x.txt");
    });
    EXPECT_EQ(exc, KO_OBJ_NULL);
    KO_STATE_VM(vfs_mount_table) = nullptr;
    const char *below = nullptr;
    EXPECT_EQ(filesystem_for_path("/lib/x.py", &below), nullptr);
}

TEST_F(Drive, TheDeviceIdIsFourBytesAndZeros) {
    tw_hwinfo_set_id(0x5340c0de);
    uint8_t uid[32];
    std::memset(uid, 0xEE, sizeof uid);
    common_hal_mcu_processor_get_uid(uid);
    uint8_t want[32] = {0x53, 0x40, 0xc0, 0xde};
    EXPECT_EQ(std::memcmp(uid, want, 32), 0);
    tw_hwinfo_fail(-EIO);
    std::memset(uid, 0xEE, sizeof uid);
    common_hal_mcu_processor_get_uid(uid);
    uint8_t zeros[32] = {};
    EXPECT_EQ(std::memcmp(uid, zeros, 32), 0);
    tw_hwinfo_fail(0);
}

// With the random source failing, os.urandom raises and a new volume takes its serial from the
// device id.
TEST_F(Drive, WithoutRandomBytesTheSerialIsTheDeviceId) {
    uint8_t buf[4];
    EXPECT_TRUE(common_hal_os_urandom(buf, 0));
    tw_entropy_fail(-EIO);
    EXPECT_FALSE(common_hal_os_urandom(buf, 4));
    ko_obj_t exc = catch_raise([] {
        ko_obj_t urandom = ko_load_attr(KO_OBJ_FROM_PTR(&os_module), KO_QSTR_urandom);
        ko_call_function_1(urandom, ko_obj_new_small_int(4));
    });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_NotImplementedError);
    EXPECT_EQ(message_of(exc), "No hardware random available");
    tw_hwinfo_set_id(0x11223344);
    ASSERT_TRUE(filesystem_init(false, true));
    EXPECT_EQ(std::vector<uint8_t>(flash() + 39, flash() + 43), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    tw_entropy_fail(0);
    tw_hwinfo_set_id(TW_DEFAULT_DEVICE_ID);
}
