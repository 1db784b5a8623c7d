// The glyph cache: hits, pairs of slots for full-width glyphs, reference counts and eviction.
#include "font_fixture.h"

namespace {

constexpr uint32_t kWide = 0x4E00;  // the slots font's full-width glyphs: 0x4E00 to 0x4E05

}  // namespace

class Cache : public FontTest {
public:
    lvfontio_ondiskfont_t *font(uint16_t slots) {
        lvfontio_ondiskfont_t *f = gc_font("/slots.lvfontbin", slots);
        EXPECT_NE(f, nullptr);
        return f;
    }
    static uint32_t cp(lvfontio_ondiskfont_t *f, int slot) { return f->codepoints[slot]; }
    static int count(lvfontio_ondiskfont_t *f, int slot) { return f->reference_counts[slot]; }
    static void release(lvfontio_ondiskfont_t *f, uint32_t slot) {
        common_hal_lvfontio_ondiskfont_release_glyph(f, slot);
    }
    // Whether cell `slot` shows exactly the letters' pattern (ink where row + column is even).
    static bool shows_letter(lvfontio_ondiskfont_t *f, int slot) {
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++) {
                if (pixel(f, slot * 8 + x, y) != ((x + y) % 2 == 0 ? 1u : 0u)) {
                    return false;
                }
            }
        }
        return true;
    }
    static bool blank(lvfontio_ondiskfont_t *f, int slot) {
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++) {
                if (pixel(f, slot * 8 + x, y) != 0) {
                    return false;
                }
            }
        }
        return true;
    }
};

TEST_F(Cache, AHitTakesAReferenceWithoutTheFile) {
    lvfontio_ondiskfont_t *f = font(5);
    bool full = true;
    int16_t s = cache(f, 'a', &full);
    EXPECT_EQ(s, 'a' % 5);
    EXPECT_FALSE(full);
    EXPECT_TRUE(shows_letter(f, s));
    EXPECT_EQ(cache(f, 'a'), s);
    EXPECT_EQ(count(f, s), 2);
    release(f, s);
    release(f, s);
    EXPECT_EQ(count(f, s), 0);
    EXPECT_EQ(cp(f, s), 'a');
    // Released, the glyph stays; with the disk failing it is still found.
    font_volume::disk().fail_io = true;
    EXPECT_EQ(cache(f, 'a'), s);
    EXPECT_EQ(count(f, s), 1);
    font_volume::disk().fail_io = false;
    // Releases past 0, of slot max_glyphs, or on a deinitialised font change nothing.
    release(f, s);
    release(f, s);
    EXPECT_EQ(count(f, s), 0);
    cache(f, 'b');
    release(f, 5);
    release(f, 0xFFFFFFFF);
    EXPECT_EQ(count(f, 'b' % 5), 1);
    common_hal_lvfontio_ondiskfont_deinit(f);
    release(f, 0);
    EXPECT_EQ(cache(f, 'a'), -1);
}

TEST_F(Cache, AFullWidthGlyphTakesTwoSlots) {
    lvfontio_ondiskfont_t *f = font(5);
    bool full = false;
    ASSERT_EQ(cache(f, kWide, &full), 0);
    EXPECT_TRUE(full);
    EXPECT_EQ(cp(f, 0), kWide);
    EXPECT_EQ(cp(f, 1), kWide);
    EXPECT_EQ(count(f, 0), 1);
    EXPECT_EQ(count(f, 1), 1);
    full = false;
    EXPECT_EQ(cache(f, kWide, &full), 0);
    EXPECT_TRUE(full);
    EXPECT_EQ(count(f, 0), 2);
    EXPECT_EQ(count(f, 1), 2);
    release(f, 0);
    release(f, 1);
    EXPECT_EQ(count(f, 0), 1);
    EXPECT_EQ(count(f, 1), 1);
    // The image spans both cells: solid 16 x 8.
    for (int x = 0; x < 16; x++) {
        EXPECT_EQ(pixel(f, x, 7), 1u);
    }
    // The next pair is the lowest two empty slots side by side.
    EXPECT_EQ(cache(f, kWide + 1), 2);
    EXPECT_EQ(cache(f, kWide + 2), -1);
}

TEST_F(Cache, OneSlot) {
    lvfontio_ondiskfont_t *f = font(1);
    ASSERT_EQ(f->max_glyphs, 1);
    EXPECT_EQ(cache(f, kWide), -1);
    for (int i = 0; i < 2; i++) {
        bool full = true;
        EXPECT_EQ(cache(f, 'q', &full), 0);
        EXPECT_FALSE(full);
    }
    EXPECT_EQ(count(f, 0), 2);
    EXPECT_EQ(cache(f, 'r'), -1);
}

TEST_F(Cache, OnceEverySlotHasHeldAGlyphNoPairIsFound) {
    lvfontio_ondiskfont_t *f = font(4);
    for (char c : {'a', 'b', 'c', 'd'}) {  // slots 1, 2, 3, 0
        release(f, static_cast<uint32_t>(cache(f, static_cast<uint32_t>(c))));
    }
    EXPECT_EQ(cache(f, kWide), -1);
    // Half-width glyphs evict released slots from c modulo 4 on: 'e' takes slot 1.
    EXPECT_EQ(cache(f, 'e'), 1);
    EXPECT_EQ(cp(f, 1), static_cast<uint32_t>('e'));
    for (int i = 0; i < 4; i++) {
        EXPECT_NE(cp(f, i), static_cast<uint32_t>('a'));
    }
    EXPECT_TRUE(shows_letter(f, 1));
}

TEST_F(Cache, EvictionPassesOverHalfOfAHeldPair) {
    lvfontio_ondiskfont_t *f = font(4);
    ASSERT_EQ(cache(f, kWide), 0);
    ASSERT_EQ(cache(f, 'c'), 3);
    ASSERT_EQ(cache(f, 'b'), 2);
    release(f, 0);  // one half of the pair released, the other still held
    release(f, 2);
    // 'd' probes from slot 0: its count is 0 but its partner is held; slot 1 is held; slot 2.
    EXPECT_EQ(cache(f, 'd'), 2);
    EXPECT_EQ(cp(f, 0), kWide);
    EXPECT_EQ(cache(f, 'h'), -1);  // nothing left: every slot held or half of a held pair
}

// Evicting one half of a released pair empties the other half, so no slot keeps part of the
// glyph, and the freed slot can make a pair again.
TEST_F(Cache, EvictingHalfOfAReleasedPairEmptiesBoth) {
    lvfontio_ondiskfont_t *f = font(4);
    ASSERT_EQ(cache(f, kWide), 0);
    ASSERT_EQ(cache(f, 'c'), 3);
    ASSERT_EQ(cache(f, 'b'), 2);
    release(f, 0);
    release(f, 1);
    EXPECT_EQ(cache(f, 'd'), 0);  // 100 % 4
    EXPECT_TRUE(shows_letter(f, 0));
    EXPECT_EQ(cp(f, 1), lvfontio::kNoCodepoint);
    EXPECT_EQ(count(f, 1), 0);
    EXPECT_TRUE(blank(f, 1));
    // The wide glyph is no longer found in slot 1 alone, and a new pair needs two empty slots.
    EXPECT_EQ(cache(f, kWide), -1);
    release(f, 0);
    release(f, 2);
    EXPECT_EQ(cache(f, 'e'), 1);  // 101 % 4: the empty slot comes first
    EXPECT_TRUE(shows_letter(f, 1));
}

TEST_F(Cache, AReusedSlotShowsNothingOfTheGlyphBefore) {
    lvfontio_ondiskfont_t *f = font(2);
    ASSERT_EQ(cache(f, kWide), 0);  // solid over cells 0 and 1
    release(f, 0);
    release(f, 1);
    EXPECT_EQ(cache(f, 'b'), 0);  // 98 % 2
    EXPECT_TRUE(shows_letter(f, 0));
    EXPECT_TRUE(blank(f, 1));
}
