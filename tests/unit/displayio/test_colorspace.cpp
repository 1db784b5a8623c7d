// Every colour conversion against the oracle tables written from the formulas, the worked values,
// and the shaders' caches and transparency.
#include <cstdio>
#include <vector>

#include "displayio_fixture.h"
#include "shared-module/displayio/colorspace.h"

namespace {

// One output format of the oracle. It is declared ahead of the include so that the included tables
// can use it, and the field order has to agree with any positional initialisers there.
struct OracleFormat {
    uint8_t depth, grayscale, grayscale_bit, tricolor, fourcolor, sixcolor, sevencolor, reverse_bytes, tri_hue,
        four_hue;
};

#include "color_oracle.inc"

// Stands in the table for a result that is not opaque, so that transparency and pixel value can be
// compared as one word.
constexpr uint32_t kNotOpaque = 0xffffffff;
// Seventeen levels for each of three channels, 4913 colours, instead of all 2^24.
constexpr size_t kGrid = 17 * 17 * 17;

class ColorOracle : public ::testing::Test {
public:
    // Loads the whole table once for the suite. A missing file or a short read fails here, before
    // any comparison can use incomplete data.
    static void SetUpTestSuite() {
        FILE *f = std::fopen(COLOR_ORACLE_BIN, "rb");
        ASSERT_NE(f, nullptr);
        words.resize(kOracleWords);
        ASSERT_EQ(std::fread(words.data(), 4, kOracleWords, f), kOracleWords);
        std::fclose(f);
    }
    // The next n words of the table.
    static const uint32_t *take(size_t n) {
        // Sections carry no markers, so the position depends wholly on earlier calls: each caller
        // must ask for the exact length, in file order. The returned pointers stay valid because
        // the vector is not resized after loading.
        const uint32_t *p = words.data() + cursor;
        cursor += n;
        return p;
    }
    // Reads the index as a three-digit number in base 17, with red as the highest digit and blue
    // as the lowest. Index 290 is 1, 0, 1: red and blue at step 1, green at step 0.
    static uint32_t grid_color(size_t i) {
        return kOracleSteps[i / 289] << 16 | kOracleSteps[(i / 17) % 17] << 8 | kOracleSteps[i % 17];
    }
    static inline std::vector<uint32_t> words;
    static inline size_t cursor = 0;
};

// The sections are read in the order the generator wrote them.
TEST_F(ColorOracle, Sections) {
    for (int space = 1; space <= 8; space++) {
        const uint32_t *expected = take(65536);
        int wrong = 0;
        // These spaces are tested over every 16-bit value, while L8 below has only 256 values to
        // try.
        for (uint32_t v = 0; v < 65536; v++) {
            uint32_t got = displayio_colorconverter_convert_pixel(static_cast<displayio_colorspace_t>(space), v);
            // The counter moves only on a mismatch, and only the first three are reported, so one
            // broken formula does not flood the log with up to 65536 failures.
            if (got != expected[v] && wrong++ < 3) {
                ADD_FAILURE() << "space " << space << " value " << v << ": " << got << " != " << expected[v];
            }
        }
    }
    const uint32_t *l8 = take(256);
    for (uint32_t v = 0; v < 256; v++) {
        EXPECT_EQ(displayio_colorconverter_convert_pixel(DISPLAYIO_COLORSPACE_L8, v), l8[v]);
    }
    for (const OracleFormat &f : kOracleFormats) {
        // Start each format from zero so that nothing carries over from the one before.
        _displayio_colorspace_t cs = {};
        cs.depth = f.depth;
        cs.grayscale = f.grayscale;
        cs.grayscale_bit = f.grayscale_bit;
        cs.tricolor = f.tricolor;
        cs.fourcolor = f.fourcolor;
        cs.sixcolor = f.sixcolor;
        cs.sevencolor = f.sevencolor;
        cs.reverse_bytes_in_word = f.reverse_bytes;
        cs.tricolor_hue = f.tri_hue;
        cs.fourcolor_hue = f.four_hue;
        const uint32_t *expected = take(kGrid);
        int wrong = 0;
        for (size_t i = 0; i < kGrid; i++) {
            displayio_input_pixel_t in = {grid_color(i), 0, 0, 0, 0, 0};
            // The pixel starts as opaque, and a conversion can only be seen to reject it by
            // clearing the flag.
            displayio_output_pixel_t out = {0, true};
            displayio_convert_color(&cs, false, &in, &out);
            uint32_t got = out.opaque ? out.pixel : kNotOpaque;
            if (got != expected[i] && wrong++ < 3) {
                ADD_FAILURE() << "depth " << int(f.depth) << " gray " << int(f.grayscale) << " bit "
                              << int(f.grayscale_bit) << " tri " << int(f.tricolor) << " four " << int(f.fourcolor)
                              << " hues " << int(f.tri_hue) << "/" << int(f.four_hue) << " colour " << std::hex
                              << grid_color(i) << ": " << got << " != " << expected[i];
            }
        }
    }
    // The three sections lie one after the other, so all must be taken before the loop walks them
    // side by side. Taking words inside the loop would mix them up.
    const uint32_t *luma = take(kGrid);
    const uint32_t *chroma = take(kGrid);
    const uint32_t *hue = take(kGrid);
    for (size_t i = 0; i < kGrid; i++) {
        uint32_t c = grid_color(i);
        ASSERT_EQ(displayio_colorconverter_compute_luma(c), luma[i]) << std::hex << c;
        ASSERT_EQ(displayio_colorconverter_compute_chroma(c), chroma[i]) << std::hex << c;
        ASSERT_EQ(displayio_colorconverter_compute_hue(c), hue[i]) << std::hex << c;
    }
    const uint32_t *noise = take(64 * 64);
    for (uint32_t y = 0; y < 64; y++) {
        for (uint32_t x = 0; x < 64; x++) {
            ASSERT_EQ(displayio_colorconverter_dither_noise_2(x, y), noise[y * 64 + x]) << x << ", " << y;
        }
    }
    // Every word must have been used. A leftover or an overshoot means that the section sizes here
    // and in the table disagree.
    EXPECT_EQ(cursor, kOracleWords);
}

// The worked values, an independent check on a table written from the same formulas.
TEST(ColorWorkedValues, Pinned) {
    EXPECT_EQ(displayio_colorconverter_dither_noise_1(0), 163u);
    EXPECT_EQ(displayio_colorconverter_dither_noise_2(33, 0), 244u);
    EXPECT_EQ(displayio_colorconverter_dither_noise_2(0, 33), 194u);
    // Red 0x12 >> 3 = 2, green 0x34 >> 2 = 13 and blue 0x56 >> 3 = 10 pack into 0x1000 + 0x1a0 +
    // 0xa = 0x11aa.
    EXPECT_EQ(displayio_colorconverter_compute_rgb565(0x123456), 0x11aa);
    EXPECT_EQ(displayio_colorconverter_compute_rgb565(0x808080), 0x8410);
    EXPECT_EQ(displayio_colorconverter_compute_rgb332(0xffff00), 0xfc);
    // One bit per channel sits above a low bit that stays 0: 8 + 4 + 2 = 14.
    EXPECT_EQ(displayio_colorconverter_compute_rgbd(0xffffff), 14);
    EXPECT_EQ(displayio_colorconverter_compute_hue(0xff8000), 20);
    EXPECT_EQ(displayio_colorconverter_compute_luma(0x0000ff), 54);
    // Full RGB565 does not expand to full white: the channels are only shifted up, 31 << 3 = 0xf8
    // and 63 << 2 = 0xfc. RGB555 on the next line does reach 0xff.
    EXPECT_EQ(displayio_colorconverter_convert_pixel(DISPLAYIO_COLORSPACE_RGB565, 0xffff), 0xf8fcf8u);
    EXPECT_EQ(displayio_colorconverter_convert_pixel(DISPLAYIO_COLORSPACE_RGB555, 0x7fff), 0xffffffu);
    // A space number without a conversion returns its input untouched, even the bits above 24.
    EXPECT_EQ(displayio_colorconverter_convert_pixel(static_cast<displayio_colorspace_t>(10), 0x1234567), 0x1234567u);
    // Pairs of colour and expected code, hence the step of two. The last two pairs straddle the
    // brightness limit for greys.
    const uint32_t six[] = {0xff0000, 3, 0xff8000, 2, 0x00ff00, 6, 0x0000ff, 5, 0x808080, 1, 0x7f7f7f, 0};
    for (size_t i = 0; i < 12; i += 2) {
        EXPECT_EQ(displayio_colorconverter_compute_sixcolor(six[i]), six[i + 1]) << std::hex << six[i];
    }
    EXPECT_EQ(displayio_colorconverter_compute_sevencolor(0xffff00), 5);
    EXPECT_EQ(displayio_colorconverter_compute_sevencolor(0x00ffff), 2);
}

TEST(ColorWorkedValues, HueMatchEdges) {
    _displayio_colorspace_t cs = {};
    cs.tricolor_hue = 120;
    struct Case {
        uint8_t highlight, hue;
        bool match;
    };
    // Hues match up to a distance of 10 inclusive. Hue is circular, so a plain difference of 220
    // or more also matches, while 219 does not.
    const Case cases[] = {{120, 130, true}, {120, 110, true}, {120, 131, false},
                          {0, 220, true},   {220, 0, true},   {0, 219, false}};
    for (const Case &c : cases) {
        cs.tricolor_hue = c.highlight;
        // A start value that is neither 0 nor 1 shows that the function writes its result in both
        // cases.
        uint32_t color = 7;
        displayio_colorconverter_compute_tricolor(&cs, 100, c.hue, &color);
        EXPECT_EQ(color, c.match ? 1u : 0u) << int(c.highlight) << " " << int(c.hue);
    }
    // Chroma 16 is no colour, 17 is.
    uint32_t color = 9;
    cs.tricolor_hue = 0;
    displayio_colorconverter_compute_tricolor(&cs, 16, 0, &color);
    EXPECT_EQ(color, 0u);
    displayio_colorconverter_compute_tricolor(&cs, 17, 0, &color);
    EXPECT_EQ(color, 1u);
}

using ShaderTest = DisplayTest;

uint32_t convert_rgb565(displayio_colorconverter_t *c, uint32_t color) {
    uint32_t out;
    // Uses the converter's own output format, so the same record address is passed on every call.
    common_hal_displayio_colorconverter_convert(c, &c->output_colorspace, color, &out);
    return out;
}

TEST_F(ShaderTest, ConverterDitherAndTransparency) {
    displayio_colorconverter_t *c = converter();
    EXPECT_EQ(convert_rgb565(c, 0xf50000), 0xf000u);
    common_hal_displayio_colorconverter_set_dither(c, true);
    // Without dither red 0xf5 >> 3 = 30, which gives 0xf000. The dither lifts it past 0xf8 to step
    // 31. For 0x123456 only blue crosses a step, from 10 to 11, and white must stay at its maximum
    // without wrapping.
    EXPECT_EQ(convert_rgb565(c, 0xf50000), 0xf800u);
    EXPECT_EQ(convert_rgb565(c, 0x123456), 0x11abu);
    EXPECT_EQ(convert_rgb565(c, 0xffffff), 0xffffu);
    common_hal_displayio_colorconverter_set_dither(c, false);
    common_hal_displayio_colorconverter_make_transparent(c, 0xff0000);
    EXPECT_EQ(convert_rgb565(c, 0xff0000), 0u);
    // A second colour is refused while the first is still set.
    ko_obj_t exc = catch_raise([&] { common_hal_displayio_colorconverter_make_transparent(c, 0x00ff00); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(message_of(exc), "Only one color can be transparent at a time");
    // The transparent value is matched before expansion.
    displayio_colorconverter_t *c565 = converter(DISPLAYIO_COLORSPACE_RGB565);
    common_hal_displayio_colorconverter_make_transparent(c565, 0xf800);
    EXPECT_EQ(convert_rgb565(c565, 0xf800), 0u);
    // Expanding to 24 bits and packing again loses nothing, so other values come back as they went
    // in.
    EXPECT_EQ(convert_rgb565(c565, 0x1234), 0x1234u);
}

TEST_F(ShaderTest, CachesFollowTheFormat) {
    displayio_palette_t *p = palette(2);
    common_hal_displayio_palette_set_color(p, 1, 0x808080);
    _displayio_colorspace_t gray = {};
    gray.depth = 4;
    gray.grayscale = true;
    gray.grayscale_bit = 4;
    displayio_input_pixel_t in = {1, 0, 0, 0, 0, 0};
    displayio_output_pixel_t out = {0, true};
    displayio_palette_get_color(p, &gray, &in, &out);
    // The grey level is brightness 0x80 shifted down by grayscale_bit: 0x80 >> 4 = 8, and with bit
    // 6 below 0x80 >> 6 = 2. A stale palette cache would return 8 again.
    EXPECT_EQ(out.pixel, 8u);
    // The same record with another grayscale bit, as an e-paper pass sets it, converts anew.
    gray.grayscale_bit = 6;
    out = {0, true};
    displayio_palette_get_color(p, &gray, &in, &out);
    EXPECT_EQ(out.pixel, 2u);
    // Indexes past the palette are not drawn.
    in.pixel = 2;
    // Reset the output before each call, since opaque may have been cleared by the previous one.
    out = {0, true};
    displayio_palette_get_color(p, &gray, &in, &out);
    EXPECT_FALSE(out.opaque);
    // The converter's single entry is keyed on the record's address and the raw value only.
    displayio_colorconverter_t *c = converter();
    _displayio_colorspace_t rgb332 = {};
    rgb332.depth = 8;
    in.pixel = 0xffff00;
    out = {0, true};
    displayio_colorconverter_convert(c, &rgb332, &in, &out);
    EXPECT_EQ(out.pixel, 0xfcu);
    // Changing the format in place alters neither the address nor the raw value, so the next call
    // still returns the cached 0xfc.
    rgb332.grayscale = true;
    rgb332.grayscale_bit = 0;
    out = {0, true};
    displayio_colorconverter_convert(c, &rgb332, &in, &out);
    EXPECT_EQ(out.pixel, 0xfcu);
}

}  // namespace
