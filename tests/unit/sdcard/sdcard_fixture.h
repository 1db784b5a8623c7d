// An SD-card model on the SPI controller spi@9000, chip select on line 28 of GPIO port 0, and the
// card driver over a bus object of that controller; virtual time, paced as fast as possible.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <tw/sdcard_model.h>
#include <tw/sim.h>
#include <tw/spi_model.h>

#include "board_reset.h"
#include "interp_fixture.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/sdcardio/SDCard.h"
#include "supervisor/port_heap.h"

class SdCardTest : public InterpTest<64 * 1024> {
public:
    static constexpr gpio_pin_t kCs = 28;
    static const device *spi() { return DEVICE_DT_GET(DT_NODELABEL(spi1)); }
    static const device *gpio0() { return DEVICE_DT_GET(DT_NODELABEL(gpio0)); }

    void SetUp() override {
        InterpTest::SetUp();
        fresh_board();
        ko_init();
        common_hal_busio_spi_construct_from_device(&bus, spi());
        reset_driver();
    }
    // A driver record made afresh, its card taken out of the bus.
    void reset_driver() {
        if (card.base.ops != nullptr) {
            tw_spi_detach(spi(), &card.base);
        }
        common_hal_sdcardio_sdcard_deinit(&sd);
        std::memset(&sd, 0, sizeof sd);
        sd.base.type = &sdcardio_SDCard_type;
    }
    void TearDown() override {
        common_hal_sdcardio_sdcard_deinit(&sd);
        tw_sdcard_close(&card);
        InterpTest::TearDown();
    }

    // A card of the kind over blocks * 512 bytes of memory (or declaring more), attached to the bus.
    void insert(tw_sdcard_kind kind, uint32_t blocks, uint64_t declared_sectors = 0) {
        image.assign(static_cast<size_t>(blocks) * 512, 0);
        for (size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<uint8_t>(i / 512 + i % 7);
        }
        ASSERT_EQ(tw_sdcard_init_memory(&card, kind, image.data(), image.size(), declared_sectors, gpio0(), kCs), 0);
        ASSERT_EQ(tw_spi_attach(spi(), &card.base), 0);
    }
    // The driver's verdict: "" on success, else the message it raises.
    std::string construct() {
        ko_rom_error_text_t msg = nullptr;
        ko_obj_t exc =
            catch_raise([&] { msg = sdcardio_sdcard_construct(&sd, &bus, ko_obj_new_small_int(kCs), 8000000, false); });
        if (exc != KO_OBJ_NULL) {
            return "raised " + message_of(exc);
        }
        if (msg == nullptr) {
            return "";
        }
        ko_obj_t e = catch_raise([&] { ko_raise_OSError_msg(msg); });
        return message_of(e);
    }
    int read(uint32_t block, uint32_t n, uint8_t *buf) {
        return static_cast<int>(sdcardio_sdcard_readblocks(KO_OBJ_FROM_PTR(&sd), buf, block, n));
    }
    int write(uint32_t block, uint32_t n, const uint8_t *buf) {
        return static_cast<int>(sdcardio_sdcard_writeblocks(KO_OBJ_FROM_PTR(&sd), buf, block, n));
    }
    std::vector<uint8_t> image_block(uint32_t block) {
        return std::vector<uint8_t>(image.begin() + block * 512, image.begin() + (block + 1) * 512);
    }

    busio_spi_obj_t bus;
    sdcardio_sdcard_obj_t sd = {};
    tw_sdcard card = {};
    std::vector<uint8_t> image;
};
