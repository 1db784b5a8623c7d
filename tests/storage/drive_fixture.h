// The internal drive over the flash model in memory, on a freshly reset board in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <tw/flash_model.h>
#include <tw/sim.h>

#include "board_reset.h"
#include "interp_fixture.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"

class DriveTest : public InterpTest<64 * 1024> {
public:
    static constexpr uint32_t kPage = TW_FLASH_PAGE_SIZE;
    static constexpr uint32_t kBlock = 512;

    void SetUp() override {
        InterpTest::SetUp();
        fresh_board();
        port_init();  // the tick's timer
        tw_flash_use_memory();
        supervisor_flash_init();
        supervisor_flash_power_on();  // nothing held from an earlier test
    }
    void TearDown() override {
        tw_flash_clear_faults();
        release_outer_heap();
        supervisor_flash_flush();
        supervisor_flash_release_cache();
        InterpTest::TearDown();
    }

    static std::vector<uint8_t> block_of(uint8_t fill) { return std::vector<uint8_t>(kBlock, fill); }
    static uint8_t *flash() { return tw_flash_bytes(); }
    // The flash bytes of a flash block.
    static std::vector<uint8_t> in_flash(uint32_t block) {
        return std::vector<uint8_t>(flash() + block * kBlock, flash() + (block + 1) * kBlock);
    }
    static std::vector<uint8_t> read_block(uint32_t block) {
        std::vector<uint8_t> v(kBlock);
        EXPECT_EQ(supervisor_flash_read_blocks(v.data(), block, 1), 0u) << "block " << block;
        return v;
    }
    // Fills the flash with data everywhere, so that no block counts as erased.
    static void fill_flash(uint8_t value) { std::memset(flash(), value, TW_FLASH_SIZE - kPage); }

    // Takes every block the outer heap has left, so that the page cache cannot be allocated.
    void exhaust_outer_heap() {
        for (size_t n = 1 << 20; n >= 4;) {
            void *p = port_malloc(n, false);
            if (p != nullptr) {
                held_.push_back(p);
            } else {
                n /= 2;
            }
        }
    }
    void release_outer_heap() {
        for (void *p : held_) {
            port_free(p);
        }
        held_.clear();
    }

private:
    std::vector<void *> held_;
};
