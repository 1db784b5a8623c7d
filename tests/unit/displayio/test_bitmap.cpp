// The bitmap store: layouts, dirty marking, buffer views, deinitialisation and refused depths.
#include "displayio_fixture.h"

namespace {

using BitmapTest = DisplayTest;

const uint8_t *bytes_of(displayio_bitmap_t *b) {
    return reinterpret_cast<const uint8_t *>(b->data);
}

TEST_F(BitmapTest, Layouts) {
    displayio_bitmap_t *b1 = bitmap(10, 3, 1);
    // The stride counts 32-bit words: 10 pixels of one bit fit in a single word.
    EXPECT_EQ(b1->stride, 1);
    displayio_area_t *head = displayio_bitmap_get_refresh_areas(b1, nullptr);
    ASSERT_NE(head, nullptr);
    // A new writable store starts wholly dirty, so its first refresh sends everything.
    EXPECT_TRUE(same(*head, 0, 0, 10, 3));
    common_hal_displayio_bitmap_set_pixel(b1, 0, 0, 1);
    common_hal_displayio_bitmap_set_pixel(b1, 9, 0, 1);
    // Pixels below a byte in depth are packed from the high bit down: pixel 0 is bit 7 of byte 0,
    // and pixel 9 is bit 6 of byte 1.
    EXPECT_EQ(bytes_of(b1)[0], 0x80);
    EXPECT_EQ(bytes_of(b1)[1], 0x40);

    displayio_bitmap_t *b4 = bitmap(4, 1, 4);
    common_hal_displayio_bitmap_set_pixel(b4, 0, 0, 0xa);
    common_hal_displayio_bitmap_set_pixel(b4, 1, 0, 5);
    EXPECT_EQ(bytes_of(b4)[0], 0xa5);
    // Values are cut to the depth when stored: 0x1ff keeps its low four bits, 0xf.
    common_hal_displayio_bitmap_set_pixel(b4, 2, 0, 0x1ff);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b4, 2, 0), 0xfu);

    displayio_bitmap_t *b2 = bitmap(8, 1, 2);
    common_hal_displayio_bitmap_set_pixel(b2, 2, 0, 3);
    // Pixel 2 of four in the byte sits two bits above the bottom, so 3 << 2 = 0x0c.
    EXPECT_EQ(bytes_of(b2)[0], 0x0c);

    displayio_bitmap_t *b16 = bitmap(3, 2, 16);
    common_hal_displayio_bitmap_set_pixel(b16, 0, 0, 0x1234);
    // Whole 16-bit values are stored in the host's order, here low byte first, unlike the packed
    // depths above.
    EXPECT_EQ(bytes_of(b16)[0], 0x34);
    EXPECT_EQ(bytes_of(b16)[1], 0x12);

    displayio_bitmap_t *b8 = bitmap(2, 2, 8);
    common_hal_displayio_bitmap_set_pixel(b8, 1, 1, 0x1ff);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b8, 1, 1), 0xffu);
    // Reading one step outside on either side gives 0 and does not raise.
    for (int16_t p : {-1, 2}) {
        EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b8, p, 0), 0u);
        EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b8, 0, p), 0u);
    }
    // Rows are padded to a word, so x = 2 has real memory behind it in this two-pixel row. The
    // bounds check must use the width and not the stride.
    displayio_bitmap_write_pixel(b8, 2, 0, 7);
    EXPECT_EQ(bytes_of(b8)[2], 0);  // the row tail is not a value

    displayio_bitmap_t *b32 = bitmap(2, 1, 32);
    common_hal_displayio_bitmap_set_pixel(b32, 1, 0, 0xdeadbeef);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b32, 1, 0), 0xdeadbeefu);
}

TEST_F(BitmapTest, FillWritesRowTails) {
    displayio_bitmap_t *b = bitmap(5, 2, 2);
    common_hal_displayio_bitmap_fill(b, 1);
    // Five pixels of two bits need one word per row, so two rows make 8 bytes. The value 01
    // repeated four times is 0x55, and the padding receives it too.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(bytes_of(b)[i], 0x55) << i;
    }
    displayio_bitmap_t *b32 = bitmap(3, 1, 32);
    common_hal_displayio_bitmap_fill(b32, 0x89abcdef);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b32, 2, 0), 0x89abcdefu);
}

TEST_F(BitmapTest, DirtyMarking) {
    displayio_bitmap_t *b = bitmap(10, 10, 1);
    // A new store is dirty, so it has to be finished once before a clean state can be observed.
    displayio_bitmap_finish_refresh(b);
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(b, nullptr), nullptr);
    struct Step {
        displayio_area_t mark;
        // When set, the mark must add nothing, and the area list is then just the tail that was
        // passed in.
        bool clean;
        displayio_area_t expected;
    };
    // Each row starts from a clean store, then marks the areas in turn.
    const std::vector<std::vector<Step>> cases = {
        {{area(5, 5, 2, 2), false, area(2, 2, 5, 5)}},
        {{area(2, 2, 4, 4), false, area(2, 2, 4, 4)}, {area(8, 8, 12, 12), false, area(2, 2, 10, 10)}},
        {{area(20, 20, 30, 30), true, {}}},
        {{area(3, 3, 3, 7), true, {}}},
        {{area(1, 1, 3, 3), false, area(1, 1, 3, 3)}, {area(6, 6, 6, 9), false, area(1, 1, 3, 3)}},
        {{area(-5, 2, 3, 4), false, area(0, 2, 3, 4)}},
    };
    // The rows cover swapped corners, which are put in order, and a second mark, which grows the
    // first to their union and is clipped to the bitmap: 2..4 with 8..12 gives 2..10. Marks that
    // are empty or wholly outside change nothing, even when an earlier mark is pending.
    for (const auto &steps : cases) {
        displayio_bitmap_finish_refresh(b);
        for (const Step &s : steps) {
            displayio_bitmap_set_dirty_area(b, &s.mark);
            displayio_area_t tail;
            displayio_area_t *head = displayio_bitmap_get_refresh_areas(b, &tail);
            if (s.clean) {
                EXPECT_EQ(head, &tail) << s.mark;
            } else {
                ASSERT_NE(head, &tail) << s.mark;
                EXPECT_TRUE(displayio_area_equal(head, &s.expected)) << s.mark << " gave " << *head;
                // The dirty area is put in front of the caller's list, so several sources can
                // chain their areas through the tail.
                EXPECT_EQ(head->next, &tail);
            }
        }
    }
    displayio_bitmap_finish_refresh(b);
    common_hal_displayio_bitmap_set_pixel(b, 20, 1, 1);  // outside: marks nothing
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(b, nullptr), nullptr);
}

TEST_F(BitmapTest, ReadOnlyStore) {
    static uint32_t rows[2] = {0x000000ff, 0};
    displayio_bitmap_t *b = ko_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct_from_buffer(b, 8, 2, 1, rows, true);
    displayio_area_t tail;
    // Unlike a store that owns writable memory, a read-only one starts clean.
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(b, &tail), &tail);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, 0, 0), 1u);
    // The last write lies outside the bitmap and still raises, so the read-only check comes before
    // the bounds check.
    for (auto write : std::initializer_list<void (*)(displayio_bitmap_t *)>{
             [](displayio_bitmap_t *s) { common_hal_displayio_bitmap_set_pixel(s, 0, 0, 0); },
             [](displayio_bitmap_t *s) { common_hal_displayio_bitmap_fill(s, 0); },
             [](displayio_bitmap_t *s) { displayio_bitmap_write_pixel(s, 50, 50, 0); }}) {
        ko_obj_t exc = catch_raise([&] { write(b); });
        // A null result means that nothing was raised. Stop here, since the next lines inspect the
        // exception object.
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(type_of(exc), &ko_type_RuntimeError);
        EXPECT_EQ(message_of(exc), "Read-only");
    }
    EXPECT_EQ(rows[0], 0xffu);
    ko_buffer_info_t info;
    // The result is 0 on success and 1 on refusal: a read-only store lends its memory for reading
    // but not for writing.
    EXPECT_EQ(common_hal_displayio_bitmap_get_buffer(b, &info, KO_BUFFER_READ), 0);
    EXPECT_EQ(common_hal_displayio_bitmap_get_buffer(b, &info, KO_BUFFER_WRITE), 1);
    // The owner's storage outlives the store.
    common_hal_displayio_bitmap_deinit(b);
    EXPECT_TRUE(common_hal_displayio_bitmap_deinited(b));
}

TEST_F(BitmapTest, BufferViews) {
    struct Case {
        uint32_t w, h, bits;
        size_t len;
        int typecode;
    };
    // The length is the padded storage, not the pixel count: 3 pixels of 16 bits take 48 bits, so
    // two words or 8 bytes per row and 16 for two rows. The type code is 'H' for 16 bits, 'I' for
    // 32 and 'B' for the smaller depths.
    const Case cases[] = {
        {3, 2, 16, 16, 'H'}, {10, 3, 1, 12, 'B'}, {8, 2, 4, 8, 'B'}, {10, 2, 4, 16, 'B'}, {2, 2, 32, 16, 'I'}};
    for (const Case &c : cases) {
        displayio_bitmap_t *b = bitmap(c.w, c.h, c.bits);
        ko_buffer_info_t info;
        ASSERT_EQ(common_hal_displayio_bitmap_get_buffer(b, &info, KO_BUFFER_RW), 0);
        EXPECT_EQ(info.len, c.len) << c.w << "x" << c.h << "@" << c.bits;
        EXPECT_EQ(info.typecode, c.typecode);
        EXPECT_EQ(info.buf, b->data);
    }
}

// Grids and memoryviews may still point at the storage of a deinitialised store.
TEST_F(BitmapTest, DeinitForgetsTheStorageOnly) {
    displayio_bitmap_t *b = bitmap(4, 4, 8);
    common_hal_displayio_bitmap_fill(b, 9);
    // Keep the address now, because the store drops its own pointer when it is deinitialised.
    uint32_t *storage = b->data;
    common_hal_displayio_bitmap_deinit(b);
    // A second call must be harmless.
    common_hal_displayio_bitmap_deinit(b);
    EXPECT_TRUE(common_hal_displayio_bitmap_deinited(b));
    EXPECT_EQ(storage[0], 0x09090909u);  // not given back to the heap
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, 1, 1), 0u);
    // After deinitialisation writes neither raise nor reach the old memory. Each row is one word
    // here, so storage[1] holds pixel (1, 1) and would show a stray write.
    displayio_bitmap_write_pixel(b, 1, 1, 3);
    common_hal_displayio_bitmap_set_pixel(b, 1, 1, 3);
    common_hal_displayio_bitmap_fill(b, 3);
    EXPECT_EQ(storage[1], 0x09090909u);
}

TEST_F(BitmapTest, EmptyStoresAreLive) {
    for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
        displayio_bitmap_t *b = bitmap(w, h, 8);
        // A store without pixels must not be mistaken for a deinitialised one. Its buffer has
        // length 0 but still a non-null address.
        EXPECT_FALSE(common_hal_displayio_bitmap_deinited(b));
        common_hal_displayio_bitmap_fill(b, 1);
        EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, 0, 0), 0u);
        ko_buffer_info_t info;
        ASSERT_EQ(common_hal_displayio_bitmap_get_buffer(b, &info, KO_BUFFER_READ), 0);
        EXPECT_EQ(info.len, 0u);
        EXPECT_NE(info.buf, nullptr);
    }
}

TEST_F(BitmapTest, RefusedDepths) {
    // Only the powers of two from 1 to 32 are used as depths in the other tests; zero, the values
    // between them and those above 32 are refused.
    for (uint32_t bits : {0u, 3u, 5u, 6u, 7u, 9u, 12u, 24u, 33u}) {
        ko_obj_t exc = catch_raise([&] { bitmap(8, 2, bits); });
        ASSERT_NE(exc, KO_OBJ_NULL) << bits;
        EXPECT_EQ(type_of(exc), &ko_type_NotImplementedError);
        EXPECT_EQ(message_of(exc), "Invalid bits per value");
    }
    // The depth is valid, but the storage would take 65535 * 65535 * 4 bytes, about 17 GB. That
    // does not fit in 32 bits, so a wrapped size would look small enough to allocate.
    ko_obj_t exc = catch_raise([&] { bitmap(65535, 65535, 32); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_MemoryError);
}

}  // namespace
