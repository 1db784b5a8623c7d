// The font file reader: construction and its errors in both memory modes, code-point lookup in
// every cmap format, the advance scan, glyph drawing, and malformed files.
#include <chrono>
#include <random>

#include "font_fixture.h"

using Reader = FontTest;

TEST_F(Reader, ConstructionErrorsInCollectedHeapMode) {
    struct Case {
        const char *path;
        uint16_t max_glyphs;
        const char *error;
    };
    const Case cases[] = {
        {"/missing.lvfontbin", 10, "ValueError: File not found"},
        {"/unmounted/slots.lvfontbin", 10, "ValueError: File not found"},
        {"/bpp8.lvfontbin", 10, "NotImplementedError: Invalid bits per value"},
        {"/slots.lvfontbin", 0, "MemoryError: memory allocation failed, allocating 0 bytes"},
        {"/size0.lvfontbin", 10, "MemoryError: memory allocation failed, allocating 0 bytes"},
        {"/slots.lvfontbin", 10, ""},
        {"/kern_only.lvfontbin", 10, "ValueError: Invalid file"},
    };
    ASSERT_TRUE(font_volume::put("/kern_only.lvfontbin", std::string("\x0c\0\0\0kernabcd", 12)));
    for (const Case &c : cases) {
        EXPECT_EQ(construct_error(c.path, c.max_glyphs), c.error) << c.path;
    }
}

TEST_F(Reader, OuterHeapModeNeverRaisesAndGivesEverythingBack) {
    static lvfontio_ondiskfont_t font;
    size_t free_before = port_heap_get_largest_free_size();
    for (const char *path : {"/missing.lvfontbin", "/bpp8.lvfontbin", "/size0.lvfontbin", "/cut.lvfontbin"}) {
        ASSERT_TRUE(font_volume::put("/cut.lvfontbin",
                                     font_volume::read_host_file(LVFONT_DIR "/slots.lvfontbin").substr(0, 60)));
        EXPECT_EQ(error_of([&] { outer_font(&font, path, 10); }), "") << path;
        EXPECT_TRUE(common_hal_lvfontio_ondiskfont_deinited(&font)) << path;
        EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(&font, 'a', nullptr), -1);
        EXPECT_EQ(port_heap_get_largest_free_size(), free_before) << path;
    }
    outer_font(&font, "/slots.lvfontbin", 10);
    ASSERT_FALSE(common_hal_lvfontio_ondiskfont_deinited(&font));
    EXPECT_FALSE(gc_ptr_on_heap(font.bitmap));
    EXPECT_FALSE(gc_ptr_on_heap(font.bitmap->data));
    EXPECT_GE(cache(&font, 'a'), 0);
    common_hal_lvfontio_ondiskfont_deinit(&font);
    EXPECT_TRUE(common_hal_lvfontio_ondiskfont_deinited(&font));
    EXPECT_EQ(font.bitmap, nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), free_before);
    common_hal_lvfontio_ondiskfont_deinit(&font);
}

// The file stays open from construction to deinit: the kit's lock table has room for 8 files,
// and a font that is deinitialised gives its entry back.
TEST_F(Reader, DeinitClosesTheFile) {
    for (int i = 0; i < 20; i++) {
        lvfontio_ondiskfont_t *font = gc_font("/slots.lvfontbin", 4);
        ASSERT_NE(font, nullptr) << i;
        common_hal_lvfontio_ondiskfont_deinit(font);
        EXPECT_EQ(font->bitmap, nullptr);
    }
}

TEST_F(Reader, CodePointsInEveryCmapFormat) {
    lvfontio_ondiskfont_t *font = gc_font("/cmaps.lvfontbin");
    ASSERT_NE(font, nullptr);
    const std::pair<uint32_t, int32_t> cases[] = {
        {'A', 1},         {'D', 4},         {'E', -1},                    // format 2; the range end is outside
        {'a', 5},         {'c', 7},         {'d', -1},                    // format 0
        {'0', 8},         {'5', 9},         {'9', 10},    {'1', -1},      // format 3: listed deltas only
        {'x', -1},        {'z', -1},                                      // format 1 is skipped
        {'!', -1},                                                        // a range of length 0
        {'L', 11},        {'M', -1},                                      // the first range holding M decides
        {0xFFFF, 0xFFFF}, {0x10000, 0},     {0x10001, 1}, {0x10002, -1},  // format 2 wraps at 16 bits
        {0x20, -1},       {0xFFFFFFFF, -1},
    };
    for (auto [cp, id] : cases) {
        EXPECT_EQ(lvfontio::get_char_id(font, cp), id) << std::hex << cp;
    }
    // Deinitialised, the font has no range table left.
    common_hal_lvfontio_ondiskfont_deinit(font);
    for (uint32_t cp : {'A', 'a', '5'}) {
        EXPECT_EQ(lvfontio::get_char_id(font, cp), -1);
    }
}

TEST_F(Reader, TheAdvanceScanFixesTheCellAndTheSlots) {
    struct Case {
        const char *path;
        int width;
        int slots;
    };
    // The scan reads the records below the last glyph id; id 0 is the empty glyph of advance 0.
    const Case cases[] = {
        {"/adv6.lvfontbin", 6, 4},              // 6 x4 scanned
        {"/adv8_16.lvfontbin", 8, 9},           // 8 x3, 16 x3: 2 x 3 + 3
        {"/adv7_16.lvfontbin", 8, 4},           // half of 16; 7 x2, 16 x1
        {"/adv8_16_default8.lvfontbin", 8, 4},  // the header's 8 stays; 8 x2 + 16 x2
        {"/adv_third.lvfontbin", 8, 4},         // 8, 16, 8, then 12 ends the scan
        {"/adv0.lvfontbin", 1, 1},
        {"/glyf_first.lvfontbin", 6, 2},  // glyf before loca is scanned once loca is known
        {"/loca0.lvfontbin", 1, 1},
        {"/huge_box0.lvfontbin", 6, 1},
        {"/huge_box1.lvfontbin", 6, 1},  // the scan stops at the pixels the file lacks
    };
    for (const Case &c : cases) {
        lvfontio_ondiskfont_t *font = gc_font(c.path, 100);
        ASSERT_NE(font, nullptr) << c.path;
        EXPECT_EQ(repr(common_hal_lvfontio_ondiskfont_get_bounding_box(font)), "(" + std::to_string(c.width) + ", 8)")
            << c.path;
        EXPECT_EQ(font->max_glyphs, c.slots) << c.path;
        EXPECT_EQ(common_hal_displayio_bitmap_get_width(font->bitmap), c.width * c.slots) << c.path;
    }
    // Fewer slots asked for than the font could fill: the cache is that many cells wide; the
    // count passes as its low 16 bits.
    lvfontio_ondiskfont_t *font = gc_font("/adv8_16.lvfontbin", 3);
    EXPECT_EQ(font->max_glyphs, 3);
    EXPECT_EQ(common_hal_displayio_bitmap_get_width(font->bitmap), 24);
    EXPECT_EQ(common_hal_displayio_bitmap_get_bits_per_value(font->bitmap), 2u);
}

TEST_F(Reader, GlyphsAreDrawnFromTheirBoxes) {
    lvfontio_ondiskfont_t *font = gc_font("/draw.lvfontbin");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->max_glyphs, 4);
    EXPECT_EQ(common_hal_displayio_bitmap_get_bits_per_value(font->bitmap), 4u);
    // 'A' (box x -1, 4 x 5 of value 3 where row + column is even) lands in slot 65 % 4 = 1, its
    // bottom on the baseline (row 5): its first column would fall in cell 0's last column and is
    // clipped to its own cell, leaving cell 0 as it was.
    ASSERT_EQ(cache(font, 'A'), 1);
    for (int r = 0; r < 8; r++) {
        for (int k = -1; k < 7; k++) {
            bool in_box = r >= 1 && r <= 5 && k >= 1 && k < 4;
            uint32_t want = in_box && (r - 1 + k) % 2 == 0 ? 3 : 0;
            EXPECT_EQ(pixel(font, 5 + k, r), want) << "row " << r << " column " << k;
        }
    }
    // 'B' (box y -1, 5 x 7) reaches one row below the baseline, from row 0 to row 6.
    ASSERT_EQ(cache(font, 'B'), 2);
    EXPECT_EQ(pixel(font, 12 + 1, 0), 2u);
    EXPECT_EQ(pixel(font, 12 + 1, 6), 2u);
    EXPECT_EQ(pixel(font, 12 + 1, 7), 0u);
    // 'D' is full width (advance 12 > 6) and needs two empty slots side by side: 0 and 1 are
    // not both empty, so none is found; ' ' has no pixels.
    bool full = false;
    EXPECT_EQ(cache(font, 'D', &full), -1);
    EXPECT_EQ(cache(font, ' '), 0);
    // 'C' (x 3, 5 wide) in slot 3 writes two columns past the last cell: they are dropped.
    ASSERT_EQ(cache(font, 'C'), 3);
    EXPECT_EQ(pixel(font, 18 + 3, 1), 1u);
    EXPECT_EQ(pixel(font, 18 + 5, 3), 1u);
    EXPECT_EQ(pixel(font, 18 + 5, 4), 0u);
}

TEST_F(Reader, AGlyphStaysInItsOwnCell) {
    // 16 slots of 6 columns: ' ' in slot 0, 'A' (box one column left) in slot 1, 'C' (box two
    // columns past the right) in slot 3. Neither reaches its neighbours' cells.
    lvfontio_ondiskfont_t *font = gc_font("/draw.lvfontbin", 16);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(cache(font, ' '), 0);
    ASSERT_EQ(cache(font, 'A'), 1);
    ASSERT_EQ(cache(font, 'C'), 3);
    for (int r = 0; r < 8; r++) {
        EXPECT_EQ(pixel(font, 5, r), 0u) << "cell 0, row " << r;
        EXPECT_EQ(pixel(font, 24, r), 0u) << "cell 4, row " << r;
        EXPECT_EQ(pixel(font, 25, r), 0u) << "cell 4, row " << r;
    }
    EXPECT_EQ(pixel(font, 23, 3), 1u);
}

TEST_F(Reader, SlotZeroDropsAColumnLeftOfTheCache) {
    lvfontio_ondiskfont_t *font = gc_font("/draw.lvfontbin", 1);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(cache(font, 'A'), 0);
    // Column k of the box is cache column k - 1; k = 0 is dropped.
    EXPECT_EQ(pixel(font, 0, 1), 0u);  // k = 1, row 0 of the box: odd
    EXPECT_EQ(pixel(font, 0, 2), 3u);
    EXPECT_EQ(pixel(font, 1, 1), 3u);
}

TEST_F(Reader, EveryDepthIsCachedWithTwiceItsBits) {
    for (int bpp : {1, 2, 3, 4}) {
        std::string path = "/bpp" + std::to_string(bpp) + ".lvfontbin";
        lvfontio_ondiskfont_t *font = gc_font(path, 1);
        ASSERT_NE(font, nullptr) << path;
        EXPECT_EQ(common_hal_displayio_bitmap_get_bits_per_value(font->bitmap), 1u << bpp);
        ASSERT_EQ(cache(font, 'A'), 0);
        EXPECT_EQ(pixel(font, 0, 0), (1u << bpp) - 1) << path;
        EXPECT_EQ(pixel(font, 1, 0), 0u) << path;
    }
}

// A box far larger than the file: the glyph can't be read (1 bit per pixel) or has no bits to
// read (0 bits), and either way the call ends at once.
TEST_F(Reader, HugeBoxesEndQuickly) {
    for (const char *path : {"/huge_box0.lvfontbin", "/huge_box1.lvfontbin"}) {
        lvfontio_ondiskfont_t *font = gc_font(path, 2);
        ASSERT_NE(font, nullptr) << path;
        auto t0 = std::chrono::steady_clock::now();
        int16_t slot = cache(font, 'A');
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << path;
        EXPECT_EQ(slot, path[9] == '0' ? 0 : -1) << path;
    }
}

// Every cut of a font and seeded corruptions of every font end in a font or one of the
// construction errors, and caching any code point then ends in a slot or -1.
TEST_F(Reader, MalformedFilesEndInAnErrorOrAFont) {
    const char *names[] = {"cmaps", "draw", "slots", "adv8_16", "glyf_first", "bpp2"};
    std::mt19937 rng(26);
    int built = 0, refused = 0;
    for (const char *name : names) {
        std::string good = font_volume::read_host_file(std::string(LVFONT_DIR) + "/" + name + ".lvfontbin");
        ASSERT_FALSE(good.empty()) << name;
        for (size_t variant = 0; variant < good.size() + 60; variant++) {
            std::string bad = good;
            if (variant < good.size()) {
                bad.resize(variant);
            } else {
                for (int flips = 0; flips < 3; flips++) {
                    bad[rng() % bad.size()] = static_cast<char>(rng());
                }
            }
            ASSERT_TRUE(font_volume::put("/bad.lvfontbin", bad));
            std::string error;
            lvfontio_ondiskfont_t *font = gc_font("/bad.lvfontbin", 8, &error);
            if (font == nullptr) {
                refused++;
                EXPECT_TRUE(error == "ValueError: Invalid file" || error.rfind("MemoryError", 0) == 0 ||
                            error == "NotImplementedError: Invalid bits per value")
                    << name << " variant " << variant << ": " << error;
                continue;
            }
            built++;
            for (uint32_t cp : {0x20u, 0x30u, 0x35u, 0x41u, 0x42u, 0x44u, 0x61u, 0x62u, 0x7Au, 0x4E00u, 0x4E03u}) {
                int16_t slot = cache(font, cp);
                EXPECT_GE(slot, -1);
                EXPECT_LT(slot, font->max_glyphs);
            }
            common_hal_lvfontio_ondiskfont_deinit(font);
            gc_collect();
        }
    }
    EXPECT_GT(built, 20);
    EXPECT_GT(refused, 200);
}

TEST_F(Reader, SectionFramingErrors) {
    std::string slots = font_volume::read_host_file(LVFONT_DIR "/slots.lvfontbin");
    // A section of size 0 ends the scan before the others are found.
    std::string zero = slots.substr(0, 44) + std::string("\0\0\0\0cmap", 8) + slots.substr(44);
    // A cmap count beyond 16 bits is refused.
    std::string many = slots;
    many.replace(44 + 8, 4, std::string("\0\0\1\0", 4));
    // No subtables: the range table would take 0 bytes.
    std::string none = slots;
    none.replace(44 + 8, 4, std::string("\0\0\0\0", 4));
    const std::pair<std::string, const char *> cases[] = {
        {zero, "ValueError: Invalid file"},
        {many, "ValueError: Invalid file"},
        {none, "MemoryError: memory allocation failed, allocating 0 bytes"},
    };
    ASSERT_EQ(slots.substr(48, 4), "cmap");
    for (auto &[content, error] : cases) {
        ASSERT_TRUE(font_volume::put("/framing.lvfontbin", content));
        EXPECT_EQ(construct_error("/framing.lvfontbin"), error);
    }
}
