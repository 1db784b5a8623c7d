// The SD card driver against the card model over the SPI bus object: identification of each kind,
// command frames, addressing, write streams, capacities from the CSD, and every fault of the card.
#include "sdcard_fixture.h"

#include <cerrno>

#include "extmod/vfs.h"

using SdCard = SdCardTest;

TEST_F(SdCard, EachKindInitialisesWithItsAddressing) {
    struct Case {
        tw_sdcard_kind kind;
        int cdv;
        uint32_t arg_of_block_3;
    };
    for (const Case &c : {Case{TW_SDCARD_V1, 512, 1536}, Case{TW_SDCARD_V2, 512, 1536}, Case{TW_SDCARD_SDHC, 1, 3}}) {
        reset_driver();
        insert(c.kind, c.kind == TW_SDCARD_SDHC ? 2048 : 1024);
        ASSERT_EQ(construct(), "") << c.kind;
        EXPECT_EQ(sd.cdv, c.cdv) << c.kind;
        EXPECT_EQ(sd.sectors, card.sectors) << c.kind;
        EXPECT_EQ(sd.baudrate, 8000000);
        EXPECT_EQ(common_hal_busio_spi_get_frequency(&bus), 250000u);  // init ran at 250 kHz
        // v1 cards answer CMD8 as illegal and are never asked for the high-capacity mode.
        EXPECT_EQ(tw_sdcard_count(&card, 8), 1u);
        uint8_t buf[512];
        card.log_len = 0;
        ASSERT_EQ(read(3, 1, buf), 0);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 512), image_block(3));
        EXPECT_EQ(common_hal_busio_spi_get_frequency(&bus), 8000000u);
        ASSERT_GE(card.log_len, 1u);
        EXPECT_EQ(card.log[0].index, 17);
        EXPECT_EQ(card.log[0].arg, c.arg_of_block_3) << c.kind;
    }
}

// Every command carries its CRC7 (the card checks them all); the frames as the host sends them.
TEST_F(SdCard, CommandFramesCarryTheirCrc) {
    insert(TW_SDCARD_SDHC, 2048);
    tw_spi_recorder rec;
    tw_spi_recorder_init(&rec, nullptr, 0);
    ASSERT_EQ(tw_spi_attach(spi(), &rec.base), 0);
    ASSERT_EQ(construct(), "");
    uint8_t buf[2 * 512];
    ASSERT_EQ(read(0, 2, buf), 0);
    std::string log(reinterpret_cast<char *>(rec.log), rec.log_len);
    const std::vector<std::vector<uint8_t>> frames = {
        {0x40, 0, 0, 0, 0, 0x95},       {0x48, 0, 0, 0x01, 0xAA, 0x87}, {0x77, 0, 0, 0, 0, 0x65},
        {0x69, 0x40, 0, 0, 0, 0x77},    {0x7A, 0, 0, 0, 0, 0xFD},       {0x49, 0, 0, 0, 0, 0xAF},
        {0x50, 0, 0, 0x02, 0x00, 0x15}, {0x4C, 0, 0, 0, 0, 0x61},
    };
    for (const auto &f : frames) {
        EXPECT_NE(log.find(std::string(f.begin(), f.end())), std::string::npos) << std::hex << int(f[0]);
    }
    tw_spi_detach(spi(), &rec.base);
    // The card answers a frame with a bad CRC with the CRC-error bit.
    ASSERT_TRUE(common_hal_busio_spi_try_lock(&bus));
    gpio_pin_set(gpio0(), kCs, 0);
    const uint8_t bad[6] = {0x50, 0, 0, 0x02, 0x00, 0x14};
    ASSERT_TRUE(common_hal_busio_spi_write(&bus, bad, sizeof bad));
    uint8_t r1 = 0xFF;
    for (int i = 0; i < 8 && (r1 & 0x80); ++i) {
        ASSERT_TRUE(common_hal_busio_spi_read(&bus, &r1, 1, 0xFF));
    }
    EXPECT_EQ(r1, 0x08);
    gpio_pin_set(gpio0(), kCs, 1);
    common_hal_busio_spi_unlock(&bus);
}

TEST_F(SdCard, WritesContinueOneStreamAcrossCalls) {
    insert(TW_SDCARD_SDHC, 2048);
    ASSERT_EQ(construct(), "");
    std::vector<uint8_t> data(2 * 512);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 13);
    }
    card.log_len = 0;
    ASSERT_EQ(write(10, 2, data.data()), 0);
    ASSERT_EQ(write(12, 2, data.data()), 0);
    EXPECT_EQ(tw_sdcard_count(&card, 25), 1u);
    EXPECT_TRUE(sd.in_cmd25);
    ASSERT_EQ(write(20, 1, data.data()), 0);
    EXPECT_EQ(tw_sdcard_count(&card, 25), 2u);
    ASSERT_EQ(write(21, 0, data.data()), 0);  // zero blocks keep the stream at its place
    EXPECT_EQ(tw_sdcard_count(&card, 25), 2u);
    EXPECT_EQ(tw_sdcard_count(&card, 24), 0u);
    uint8_t back[4 * 512];
    ASSERT_EQ(read(10, 4, back), 0);  // the read closes the stream first
    EXPECT_FALSE(sd.in_cmd25);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 1024), data);
    EXPECT_EQ(std::vector<uint8_t>(back + 1024, back + 2048), data);
    EXPECT_EQ(image_block(20), std::vector<uint8_t>(data.begin(), data.begin() + 512));
    EXPECT_EQ(common_hal_sdcardio_sdcard_sync(&sd), 0);  // no stream open: no command
    card.log_len = 0;
    ASSERT_EQ(read(5, 0, back), 0);
    ASSERT_EQ(card.log_len, 2u);
    EXPECT_EQ(card.log[0].index, 18);
    EXPECT_EQ(card.log[1].index, 12);
}

TEST_F(SdCard, CapacityFromEachCsdFormat) {
    struct Case {
        tw_sdcard_kind kind;
        uint32_t blocks;
        uint64_t declared;
        uint32_t sectors;
    };
    const Case cases[] = {
        {TW_SDCARD_V2, 1024, 2097152, 2097152},              // C_SIZE 4095, C_SIZE_MULT 7
        {TW_SDCARD_V1, 1000, 0, 1000},                       // 250 units of 4
        {TW_SDCARD_SDHC, 2048, 15523840, 15523840},          // C_SIZE 0x3B37
        {TW_SDCARD_SDHC, 2048, 134217728, 134217728},        // 64 GiB: C_SIZE has high bits
        {TW_SDCARD_SDHC, 2048, 2147483648ull, 2147483648u},  // 1 TiB: past the small ints
    };
    for (const Case &c : cases) {
        reset_driver();
        insert(c.kind, c.blocks, c.declared);
        ASSERT_EQ(construct(), "");
        EXPECT_EQ(sd.sectors, c.sectors);
        size_t value = 0;
        EXPECT_TRUE(sdcardio_sdcard_ioctl(KO_OBJ_FROM_PTR(&sd), 4, 0, &value));
        EXPECT_EQ(value, c.sectors);
    }
    // The block-device frame answers the count as an int of any size.
    ko_vfs_blockdev_t frame = {};
    ko_obj_t exc = catch_raise([&] {
        ko_vfs_blockdev_init(&frame, KO_OBJ_FROM_PTR(&sd));
        ko_obj_t count = ko_vfs_blockdev_ioctl(&frame, KO_BLOCKDEV_IOCTL_BLOCK_COUNT, 0);
        EXPECT_TRUE(ko_obj_is_exact_type(count, &ko_type_int));
        EXPECT_EQ(
            static_cast<uint32_t>(ko_obj_get_int(ko_binary_op(KO_BINARY_OP_RSHIFT, count, ko_obj_new_small_int(1)))),
            1u << 30);
        EXPECT_EQ(ko_vfs_blockdev_ioctl(&frame, 1, 0), ko_const_none);
        EXPECT_EQ(ko_vfs_blockdev_ioctl(&frame, 5, 0), ko_obj_new_small_int(512));
    });
    EXPECT_EQ(exc, KO_OBJ_NULL);
}

TEST_F(SdCard, InitialisationFailures) {
    struct Case {
        tw_sdcard_kind kind;
        tw_sdcard_knobs knobs;
        const char *message;
    };
    const Case cases[] = {
        {TW_SDCARD_SDHC, {true, false, 0, false, false, false}, "no SD card"},
        {TW_SDCARD_SDHC, {false, true, 0, false, false, false}, "timeout waiting for v2 card"},
        {TW_SDCARD_V1, {false, true, 0, false, false, false}, "timeout waiting for v1 card"},
    };
    for (const Case &c : cases) {
        reset_driver();
        insert(c.kind, 1024);
        card.knobs = c.knobs;
        EXPECT_EQ(construct(), c.message);
        EXPECT_TRUE(common_hal_sdcardio_sdcard_deinited(&sd));
        EXPECT_FALSE(sd.own_cs);
    }
}

TEST_F(SdCard, FaultsOfAWorkingCard) {
    insert(TW_SDCARD_SDHC, 2048);
    ASSERT_EQ(construct(), "");
    std::vector<uint8_t> data(3 * 512, 0x5C);
    uint8_t buf[3 * 512];

    card.knobs.error_token = true;
    EXPECT_EQ(read(1, 1, buf), -EIO);
    EXPECT_EQ(read(1, 3, buf), -EIO);
    card.knobs.error_token = false;

    card.knobs.reject_block = true;
    EXPECT_EQ(write(7, 2, data.data()), -EIO);
    EXPECT_FALSE(sd.in_cmd25);
    card.knobs.reject_block = false;
    EXPECT_NE(image_block(7), std::vector<uint8_t>(data.begin(), data.begin() + 512));

    card.knobs.write_busy_bytes = 100;  // busy for a while: waited out
    EXPECT_EQ(write(7, 1, data.data()), 0);
    card.knobs.write_busy_bytes = 1000000;  // busy for longer than half a second
    EXPECT_EQ(write(8, 1, data.data()), -EIO);
    card.knobs.write_busy_bytes = 0;
    tw_sdcard_power_cycle(&card);
    common_hal_sdcardio_sdcard_deinit(&sd);
    std::memset(&sd, 0, sizeof sd);
    sd.base.type = &sdcardio_SDCard_type;
    ASSERT_EQ(construct(), "");

    // A stuck stop answers for ever: the wait gives up after half a second.
    card.knobs.stuck_cmd12 = true;
    uint64_t start = tw_sim_now();
    EXPECT_EQ(read(1, 2, buf), -ETIMEDOUT);
    EXPECT_LT(tw_sim_now() - start, 2 * TW_TIME_PER_S);
    card.knobs.stuck_cmd12 = false;
    tw_sdcard_power_cycle(&card);
    common_hal_sdcardio_sdcard_deinit(&sd);
    std::memset(&sd, 0, sizeof sd);
    sd.base.type = &sdcardio_SDCard_type;
    ASSERT_EQ(construct(), "");

    // Addresses past the end and a bus that is gone.
    EXPECT_EQ(read(card.sectors, 1, buf), -EIO);
    EXPECT_EQ(read(0, 1, buf), 0);
    common_hal_sdcardio_sdcard_deinit(&sd);
    EXPECT_EQ(read(0, 1, buf), -ETIMEDOUT);
    EXPECT_EQ(common_hal_sdcardio_sdcard_sync(&sd), -ETIMEDOUT);
    common_hal_sdcardio_sdcard_deinit(&sd);  // twice does nothing
}

TEST_F(SdCard, ControlRequests) {
    insert(TW_SDCARD_V2, 1024);
    ASSERT_EQ(construct(), "");
    std::vector<uint8_t> data(512, 1);
    ASSERT_EQ(write(2, 1, data.data()), 0);
    size_t value = 9;
    EXPECT_TRUE(sdcardio_sdcard_ioctl(KO_OBJ_FROM_PTR(&sd), 2, 0, &value));  // closes the stream, stays usable
    EXPECT_FALSE(sd.in_cmd25);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(sdcardio_sdcard_ioctl(KO_OBJ_FROM_PTR(&sd), 3, 0, &value));
    EXPECT_TRUE(sdcardio_sdcard_ioctl(KO_OBJ_FROM_PTR(&sd), 5, 0, &value));
    EXPECT_EQ(value, 512u);
    for (uint32_t op : {0u, 1u, 6u, 100u}) {
        value = 9;
        EXPECT_FALSE(sdcardio_sdcard_ioctl(KO_OBJ_FROM_PTR(&sd), op, 0, &value)) << op;
        EXPECT_EQ(value, 0u);
    }
    uint8_t buf[512];
    ASSERT_EQ(read(2, 1, buf), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 512), data);
}
