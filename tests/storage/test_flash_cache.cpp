// The flash page cache: blocks over flash area 0, writes gathered in one RAM page or in the scratch
// page, flushes, failures at every step, and the NOR rules of the flash model (a write over a byte
// that is not erased fails, so every successful result below also says no rule was broken).
#include "drive_fixture.h"

using FlashCache = DriveTest;

TEST_F(FlashCache, GeometryAndTheBlocksPastTheDrive) {
    EXPECT_EQ(supervisor_flash_get_block_size(), 512u);
    EXPECT_EQ(supervisor_flash_get_block_count(), 2040u);
    std::vector<uint8_t> buf(2 * kBlock, 0);
    EXPECT_EQ(supervisor_flash_read_blocks(buf.data(), 2040, 1), 1u);
    EXPECT_EQ(supervisor_flash_write_blocks(buf.data(), 2040, 1), 1u);
    // A run that crosses the end transfers the blocks before it.
    EXPECT_EQ(supervisor_flash_write_blocks(buf.data(), 2039, 2), 1u);
    EXPECT_EQ(in_flash(2039), block_of(0));
    EXPECT_EQ(supervisor_flash_read_blocks(buf.data(), 0, 0), 0u);
    EXPECT_EQ(supervisor_flash_write_blocks(buf.data(), 0, 0), 0u);
}

TEST_F(FlashCache, ErasedBlocksAreWrittenInPlaceEvenWhileAPageIsHeld) {
    fill_flash(0x11);
    std::memset(flash() + 5 * kPage, 0xFF, kPage);
    auto a = block_of(0xA1), b = block_of(0xB2);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 3, 1), 0u);  // page 0 becomes held
    EXPECT_EQ(in_flash(3), block_of(0x11));
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 5 * 8 + 2, 1), 0u);  // erased: straight to flash
    EXPECT_EQ(in_flash(5 * 8 + 2), b);
    EXPECT_EQ(tw_flash_erase_count(5), 0u);
    EXPECT_EQ(in_flash(3), block_of(0x11));  // the held page was not flushed
    EXPECT_EQ(read_block(3), a);
    EXPECT_EQ(read_block(5 * 8 + 2), b);
}

TEST_F(FlashCache, AHeldPageReadsFromTheCacheUntilItsFlush) {
    fill_flash(0x22);
    std::memset(flash() + kPage + 6 * kBlock, 0xFF, kBlock);  // an erased row in the page
    auto a = block_of(0xA3);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 8 + 1, 1), 0u);
    EXPECT_EQ(read_block(8 + 1), a);
    EXPECT_EQ(in_flash(8 + 1), block_of(0x22));
    EXPECT_EQ(read_block(8 + 2), block_of(0x22));
    port_internal_flash_flush();
    EXPECT_EQ(tw_flash_erase_count(1), 1u);
    EXPECT_EQ(in_flash(8 + 1), a);
    EXPECT_EQ(in_flash(8 + 2), block_of(0x22));
    EXPECT_EQ(in_flash(8 + 6), block_of(0xFF));
    // Nothing dirty: neither another flush nor the release erases again.
    port_internal_flash_flush();
    supervisor_flash_release_cache();
    EXPECT_EQ(tw_flash_erase_count(1), 1u);
    EXPECT_EQ(read_block(8 + 1), a);
}

TEST_F(FlashCache, MovingToAnotherPageFlushesTheHeldOne) {
    fill_flash(0x33);
    auto a = block_of(0xA4), b = block_of(0xB5);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 16, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 40, 1), 0u);
    EXPECT_EQ(in_flash(16), a);
    EXPECT_EQ(in_flash(40), block_of(0x33));
    EXPECT_EQ(read_block(40), b);
    supervisor_flash_release_cache();
    EXPECT_EQ(in_flash(40), b);
}

TEST_F(FlashCache, AFailingWriteReportsItsBlockAndKeepsTheOnesBefore) {
    std::vector<uint8_t> data(3 * kBlock, 0x5A);
    tw_flash_inject_fault(TW_FLASH_OP_WRITE, 102 * kBlock, 1, -EIO);
    EXPECT_EQ(supervisor_flash_write_blocks(data.data(), 100, 3), 1u);
    EXPECT_EQ(in_flash(100), block_of(0x5A));
    EXPECT_EQ(in_flash(101), block_of(0x5A));
    EXPECT_EQ(in_flash(102), block_of(0xFF));
}

// A fault at each step of a flush leaves every written row pending and the page intact in RAM;
// once the flash works again the next flush writes it all.
TEST_F(FlashCache, AFailedFlushKeepsEveryRowDirty) {
    struct Step {
        unsigned ops;
        uint32_t offset;
    };
    const Step steps[] = {
        {TW_FLASH_OP_READ, 2 * kPage + 3 * kBlock},  // loading a row the write did not cover
        {TW_FLASH_OP_ERASE, 2 * kPage},
        {TW_FLASH_OP_WRITE, 2 * kPage + 0 * kBlock},  // writing back the first row
        {TW_FLASH_OP_WRITE, 2 * kPage + 7 * kBlock},  // writing back the last row
    };
    for (const Step &step : steps) {
        tw_flash_use_memory();
        fill_flash(0x44);
        auto a = block_of(0xA6), b = block_of(0xB7);
        ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 16, 1), 0u);
        ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 16 + 5, 1), 0u);
        tw_flash_inject_fault(step.ops, step.offset, UINT32_MAX, -EIO);
        port_internal_flash_flush();
        supervisor_flash_release_cache();  // fails too: the cache must stay
        EXPECT_EQ(read_block(16), a) << step.ops;
        EXPECT_EQ(read_block(16 + 5), b) << step.ops;
        tw_flash_clear_faults();
        EXPECT_EQ(read_block(16 + 3), block_of(0x44)) << step.ops;
        supervisor_flash_release_cache();
        EXPECT_EQ(in_flash(16), a) << step.ops;
        EXPECT_EQ(in_flash(16 + 5), b) << step.ops;
        EXPECT_EQ(in_flash(16 + 3), block_of(0x44)) << step.ops;
        EXPECT_EQ(in_flash(16 + 7), block_of(0x44)) << step.ops;
    }
}

// A write that must flush the held page first fails when that flush fails, and the held page's
// rows are kept for later.
TEST_F(FlashCache, AWriteWhoseFlushFailsFailsAndKeepsThePendingRows) {
    fill_flash(0x55);
    auto a = block_of(0xA8), b = block_of(0xB9);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 8, 1), 0u);
    tw_flash_inject_fault(TW_FLASH_OP_ERASE, kPage, 1, -EIO);
    EXPECT_EQ(supervisor_flash_write_blocks(b.data(), 64, 1), 1u);
    EXPECT_EQ(read_block(8), a);
    EXPECT_EQ(read_block(64), block_of(0x55));
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 64, 1), 0u);
    supervisor_flash_release_cache();
    EXPECT_EQ(in_flash(8), a);
    EXPECT_EQ(in_flash(64), b);
}

// Without RAM for the cache the scratch page holds the written rows. Rows written again, pages
// written after a flush and a second flush of the same page all need the scratch page erased
// first; with the NOR rules enforced by the model every step must still succeed.
TEST_F(FlashCache, TheScratchPageWhenTheOuterHeapIsExhausted) {
    fill_flash(0x66);
    exhaust_outer_heap();
    const uint32_t scratch = 255 * kPage;
    auto a = block_of(0xA1), b = block_of(0xB2), c = block_of(0xC3), d = block_of(0xD4);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 24 + 1, 1), 0u);
    // The row waits in its row of the scratch page (which also names the page), not in its place.
    EXPECT_EQ(in_flash(24 + 1), block_of(0x66));
    EXPECT_NE(std::vector<uint8_t>(flash() + scratch + kBlock, flash() + scratch + 2 * kBlock), block_of(0xFF));
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 24 + 1, 1), 0u);  // the same row again
    ASSERT_EQ(supervisor_flash_write_blocks(c.data(), 24 + 2, 1), 0u);
    EXPECT_EQ(read_block(24 + 1), b);
    EXPECT_EQ(read_block(24 + 2), c);
    EXPECT_EQ(read_block(24 + 3), block_of(0x66));
    port_internal_flash_flush();
    EXPECT_EQ(in_flash(24 + 1), b);
    EXPECT_EQ(in_flash(24 + 2), c);
    EXPECT_EQ(in_flash(24 + 3), block_of(0x66));
    port_internal_flash_flush();                                        // a second flush of the same page
    ASSERT_EQ(supervisor_flash_write_blocks(d.data(), 24 + 1, 1), 0u);  // a write after the flush
    EXPECT_EQ(read_block(24 + 1), d);
    EXPECT_EQ(read_block(24 + 2), c);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 48, 1), 0u);  // another page
    EXPECT_EQ(in_flash(24 + 1), d);
    EXPECT_EQ(read_block(48), a);
    supervisor_flash_release_cache();
    EXPECT_EQ(in_flash(48), a);
    EXPECT_EQ(in_flash(24 + 2), c);
}

// A failed copy into the scratch page marks only the rows copied: the others still read from
// their page, and the next flush finishes the job.
TEST_F(FlashCache, AFailedScratchFlushMarksOnlyCopiedRows) {
    fill_flash(0x77);
    for (uint32_t row = 0; row < 8; ++row) {
        std::memset(flash() + 3 * kPage + row * kBlock, 0x70 + row, kBlock);
    }
    exhaust_outer_heap();
    auto a = block_of(0xAA);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 24 + 2, 1), 0u);
    tw_flash_inject_fault(TW_FLASH_OP_READ, 3 * kPage + 5 * kBlock, 1, -EIO);
    port_internal_flash_flush();
    for (uint32_t row = 0; row < 8; ++row) {
        EXPECT_EQ(read_block(24 + row), row == 2 ? a : block_of(static_cast<uint8_t>(0x70 + row))) << row;
    }
    port_internal_flash_flush();
    for (uint32_t row = 0; row < 8; ++row) {
        EXPECT_EQ(in_flash(24 + row), row == 2 ? a : block_of(static_cast<uint8_t>(0x70 + row))) << row;
    }
}
