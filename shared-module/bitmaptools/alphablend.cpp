// alphablend: two RGB565 or L8 bitmaps weighted and combined into a third.
#include <cstring>

#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-module/bitmaptools/fixed.h"

namespace {

// a * b / 2^shift truncated toward zero, exactly: with factors far outside 0..1 the product
// passes 64 bits, though the quotient does not.
int64_t mul_shift_wide(int64_t a, int64_t b, unsigned shift) {
    // Works on magnitudes and puts the sign back at the end, which is what makes the result
    // truncate toward zero.
    bool negative = (a < 0) != (b < 0);
    // Negating as unsigned also gives the lowest 64-bit value a valid magnitude, where signed
    // negation would overflow.
    uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    uint64_t a_lo = ua & 0xffffffffu, a_hi = ua >> 32, b_lo = ub & 0xffffffffu, b_hi = ub >> 32;
    uint64_t lo_lo = a_lo * b_lo;
    // Long multiplication on 32-bit halves: t and w collect the middle products with their
    // carries, so that hi and lo together hold the full 128-bit product.
    uint64_t t = a_hi * b_lo + (lo_lo >> 32);
    uint64_t w = (t & 0xffffffffu) + a_lo * b_hi;
    uint64_t hi = a_hi * b_hi + (t >> 32) + (w >> 32);
    uint64_t lo = (w << 32) | (lo_lo & 0xffffffffu);
    // Needs a shift from 1 to 63, as shifting a 64-bit value by 64 is undefined; the callers here
    // use 8 and 16. Bits of hi beyond the quotient's 64 are dropped.
    uint64_t q = (lo >> shift) | (hi << (64 - shift));
    return negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
}

// Weights within +-2^16 keep every product inside 64 bits.
template <bool Wide>
inline int64_t mul_shift(int64_t a, int64_t b, unsigned shift) {
    if constexpr (Wide) {
        return mul_shift_wide(a, b, shift);
    } else {
        // Divides instead of shifting so that negatives truncate as in the wide version: -300 /
        // 256 is -1, while -300 >> 8 would be -2.
        return a * b / (int64_t{1} << shift);
    }
}

inline int64_t clamp(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Per-pixel state: the factors in units of 1/256, and whether each source counts here after the
// skip values and the mask.
struct weights_t {
    int64_t ifactor1;
    int64_t ifactor2;
    bool blend_source1;
    bool blend_source2;
};

// The value written at a pixel where both sources count, or only one.
template <bool Wide>
int64_t blend_l8(const weights_t &w, int64_t s1, int64_t s2, bool screen, int64_t current) {
    if (w.blend_source1 && w.blend_source2) {
        // Normal mode lays source 2 over source 1. With both factors 128, s1 200 and s2 100, sda
        // is 25600 and sca 12800; blend is 12800 + 12800 = 25600 and denom 128 + 128 - 64 = 192,
        // giving 133. Screen mode gives (38400 - 5000) / 192 = 173.
        int64_t sda = w.ifactor1 * s1;
        int64_t sca = w.ifactor2 * s2;
        int64_t blend =
            screen ? sca + sda - mul_shift<Wide>(sca, sda, 16) : sca + mul_shift<Wide>(256 - w.ifactor2, sda, 8);
        int64_t denom = w.ifactor1 + w.ifactor2 - mul_shift<Wide>(w.ifactor1, w.ifactor2, 8);
        // Two zero factors make denom 0; the test avoids the division and yields 0.
        return clamp(denom > 0 ? blend / denom : 0, 0, 255);
    }
    if (w.blend_source1) {
        // A lone source is scaled by its factor without dividing by the coverage, so 200 at factor
        // 128 darkens to 100.
        return clamp(mul_shift<Wide>(s1, w.ifactor1, 8), 0, 255);
    }
    if (w.blend_source2) {
        return clamp(mul_shift<Wide>(s2, w.ifactor2, 8), 0, 255);
    }
    return current;
}

// The new colour, or -1 where the pixel keeps its stored value.
template <bool Wide>
int64_t blend_565(const weights_t &w, uint32_t spix1, uint32_t spix2, bool screen) {
    if (w.blend_source1 && w.blend_source2) {
        int64_t ifactor_blend = w.ifactor1 + w.ifactor2 - mul_shift<Wide>(w.ifactor1, w.ifactor2, 8);
        // Unlike the L8 case, which writes 0, a colour pixel without positive coverage is left as
        // it was.
        if (ifactor_blend <= 0) {
            return -1;
        }
        // Each field widened to 8 bits by a shift alone.
        const int64_t c1[3] = {(spix1 & 0xF800) >> 8, (spix1 & 0x07E0) >> 3, (spix1 & 0x001F) << 3};
        const int64_t c2[3] = {(spix2 & 0xF800) >> 8, (spix2 & 0x07E0) >> 3, (spix2 & 0x001F) << 3};
        int64_t q[3];
        for (int i = 0; i < 3; i++) {
            int64_t dca = w.ifactor1 * c1[i];
            int64_t sca = w.ifactor2 * c2[i];
            int64_t blend =
                screen ? sca + dca - mul_shift<Wide>(sca, dca, 16) : sca + mul_shift<Wide>(256 - w.ifactor2, dca, 8);
            // The clamp must precede the packing below, since factors outside 0..1 can push a
            // channel past 8 bits and into its neighbour's field.
            q[i] = clamp(blend / ifactor_blend, 0, 255);
        }
        return ((q[0] >> 3) << 11) | ((q[1] >> 2) << 5) | (q[2] >> 3);
    }
    if (!w.blend_source1 && !w.blend_source2) {
        return -1;
    }
    uint32_t v = w.blend_source1 ? spix1 : spix2;
    int64_t factor = w.blend_source1 ? w.ifactor1 : w.ifactor2;
    int64_t result = 0;
    for (int64_t field : {0xF800, 0x07E0, 0x001F}) {
        // The field is scaled in place, without shifting it down. Full green 0x07E0 at factor 128
        // gives 0x03F0, and the final mask removes the fraction that fell into blue's bits,
        // leaving 0x03E0.
        result |= clamp(mul_shift<Wide>(v & field, factor, 8), 0, field) & field;
    }
    return result;
}

inline uint16_t swap16(uint32_t v) {
    return static_cast<uint16_t>(((v & 0xff) << 8) | ((v >> 8) & 0xff));
}

inline uint8_t *row_of(const displayio_bitmap_t *bitmap, int y) {
    return reinterpret_cast<uint8_t *>(bitmap->data + static_cast<size_t>(y) * bitmap->stride);
}

template <bool Wide>
void blend_pixels(displayio_bitmap_t *dest, displayio_bitmap_t *source1, displayio_bitmap_t *source2,
                  displayio_colorspace_t colorspace, int64_t ifactor1_base, int64_t ifactor2_base, bool screen,
                  uint32_t skip_source1_index, bool skip_source1_index_none, uint32_t skip_source2_index,
                  bool skip_source2_index_none, displayio_bitmap_t *mask) {
    bool l8 = colorspace == DISPLAYIO_COLORSPACE_L8;
    // Only the byte order matters here: the outer two fields go through the same arithmetic, so
    // exchanging red and blue would not change the result.
    bool swap = colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    for (int y = 0; y < dest->height; y++) {
        uint8_t *dest_row = row_of(dest, y);
        const uint8_t *row1 = row_of(source1, y);
        const uint8_t *row2 = row_of(source2, y);
        const uint8_t *mask_row = mask != nullptr ? row_of(mask, y) : nullptr;
        for (int x = 0; x < dest->width; x++) {
            // Built afresh for each pixel, because the mask and the skip values alter it.
            weights_t w = {ifactor1_base, ifactor2_base, true, true};
            if (mask_row != nullptr) {
                int64_t m = mask_row[x];
                // The mask scales source 2 alone, rounding to nearest for positive factors: with a
                // base of 256, mask 255 keeps 256 and mask 128 gives 129. Mask 0 drops the source
                // altogether, so source 1 is then treated as a lone source.
                w.ifactor2 = (m * ifactor2_base + 127) / 255;
                w.blend_source2 = m != 0;
            }
            if (l8) {
                uint32_t s1 = row1[x], s2 = row2[x];
                // For L8 only the low byte of the skip index is compared; the 16-bit path below
                // compares the whole index with the colour after any byte exchange.
                w.blend_source1 = skip_source1_index_none || s1 != (skip_source1_index & 0xff);
                // The earlier flag is kept in the condition so that a zero mask still excludes
                // source 2.
                w.blend_source2 = w.blend_source2 && (skip_source2_index_none || s2 != (skip_source2_index & 0xff));
                dest_row[x] = static_cast<uint8_t>(blend_l8<Wide>(w, s1, s2, screen, dest_row[x]));
                continue;
            }
            uint16_t v1, v2;
            std::memcpy(&v1, row1 + 2 * x, 2);
            std::memcpy(&v2, row2 + 2 * x, 2);
            uint32_t spix1 = swap ? swap16(v1) : v1;
            uint32_t spix2 = swap ? swap16(v2) : v2;
            w.blend_source1 = skip_source1_index_none || spix1 != skip_source1_index;
            w.blend_source2 = w.blend_source2 && (skip_source2_index_none || spix2 != skip_source2_index);
            int64_t result = blend_565<Wide>(w, spix1, spix2, screen);
            // Zero is a valid colour, black, so only negative results leave the destination
            // untouched.
            if (result >= 0) {
                uint16_t out = swap ? swap16(static_cast<uint32_t>(result)) : static_cast<uint16_t>(result);
                std::memcpy(dest_row + 2 * x, &out, 2);
            }
        }
    }
}

}  // namespace

void common_hal_bitmaptools_alphablend(displayio_bitmap_t *dest, displayio_bitmap_t *source1,
                                       displayio_bitmap_t *source2, displayio_colorspace_t colorspace,
                                       ko_float_t factor1, ko_float_t factor2, bitmaptools_blendmode_t blendmode,
                                       uint32_t skip_source1_index, bool skip_source1_index_none,
                                       uint32_t skip_source2_index, bool skip_source2_index_none,
                                       displayio_bitmap_t *mask) {
    for (displayio_bitmap_t *bitmap : {dest, source1, source2, mask}) {
        if (bitmap != nullptr) {
            check_for_deinit(bitmap);
        }
    }
    displayio_area_t whole = {0, 0, static_cast<int16_t>(dest->width), static_cast<int16_t>(dest->height), nullptr};
    // The whole destination is marked as changed, even if skip values leave some pixels as they
    // were.
    displayio_bitmap_set_dirty_area(dest, &whole);
    // Factors become 1/256 units with the fraction cut off: 0.5 is 128 and 1.0 is 256.
    int64_t ifactor1_base = bitmaptools_trunc_fixed(factor1 * 256.0f);
    int64_t ifactor2_base = bitmaptools_trunc_fixed(factor2 * 256.0f);
    bool screen = blendmode == BITMAPTOOLS_BLENDMODE_SCREEN;
    auto small = [](int64_t f) { return f >= -65536 && f <= 65536; };
    // The bound of 65536 stands for a factor of 256.0. Both instantiations follow the same
    // formulas; the wide one pays for 128-bit products, so it is chosen only when a factor needs
    // it.
    if (small(ifactor1_base) && small(ifactor2_base)) {
        blend_pixels<false>(dest, source1, source2, colorspace, ifactor1_base, ifactor2_base, screen,
                            skip_source1_index, skip_source1_index_none, skip_source2_index, skip_source2_index_none,
                            mask);
    } else {
        blend_pixels<true>(dest, source1, source2, colorspace, ifactor1_base, ifactor2_base, screen, skip_source1_index,
                           skip_source1_index_none, skip_source2_index, skip_source2_index_none, mask);
    }
}
