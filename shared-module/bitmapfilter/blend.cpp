// blend: two bitmaps combined channel by channel through a precomputed 64 x 64 table.
#include <cmath>

#include "py/runtime.h"
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-module/bitmapfilter/__init__.h"

// Entry i * 64 + j gets fun(i/63, j/63) scaled back to 0..63, so the first source's level picks
// the row and the second's the column, as the blend pass indexes it.
void shared_module_bitmapfilter_blend_precompute(ko_obj_t fun, ko_obj_t table_obj) {
    const float c = 1.0f / 63.0f;
    for (int i = 0; i < 64; i++) {
        ko_obj_t fi = ko_obj_new_float(static_cast<float>(i) * c);
        for (int j = 0; j < 64; j++) {
            ko_obj_t fj = ko_obj_new_float(static_cast<float>(j) * c);
            float result = ko_obj_get_float(ko_call_function_2(fun, fi, fj));
            // Stays 0 for a negative result and for NaN, which fails both comparisons below, so
            // the cast to a byte sees only 0..63.
            uint8_t entry = 0;
            if (result > 1.0f) {
                entry = 63;
            } else if (result >= 0.0f) {
                // A result of 0.5 gives 31.5, which rounds away from zero to 32.
                entry = static_cast<uint8_t>(std::round(63.0f * result));
            }
            // The function may have resized or released the table meanwhile.
            bitmapfilter_writable_table(table_obj)[i * 64 + j] = entry;
        }
    }
}

// A 5-bit channel on the table's 6-bit scale.
static int widen5(int v) {
    // Repeating the low bit maps 0 to 0 and 31 to 63, so both ends of the scale are reached; 16
    // becomes 32.
    return (v << 1) | (v & 1);
}

void shared_module_bitmapfilter_blend(displayio_bitmap_t *bitmap, displayio_bitmap_t *src1, displayio_bitmap_t *src2,
                                      displayio_bitmap_t *mask, const uint8_t *lookup) {
    // The sources are indexed with the target's coordinates, so their sizes must match first; the
    // matching depth also extends the target's 16-bit check to them.
    check_matching_details(bitmap, src1);
    check_matching_details(bitmap, src2);
    bitmapfilter_check_target(bitmap, mask);
    check_for_deinit(src1);
    check_for_deinit(src2);
    for (int y = 0; y < bitmap->height; y++) {
        for (int x = 0; x < bitmap->width; x++) {
            int pixel1 = bitmapfilter_color(src1, x, y);
            if (bitmapfilter_masked(mask, x, y)) {
                // A protected pixel takes the first source's colour; it does not keep the target's
                // old one.
                bitmapfilter_store(bitmap, x, y, static_cast<uint32_t>(pixel1));
                continue;
            }
            int pixel2 = bitmapfilter_color(src2, x, y);
            uint32_t r = lookup[widen5(rgb565_r5(pixel1)) * 64 + widen5(rgb565_r5(pixel2))] >> 1;
            uint32_t g = lookup[rgb565_g6(pixel1) * 64 + rgb565_g6(pixel2)];
            uint32_t b = lookup[widen5(rgb565_b5(pixel1)) * 64 + widen5(rgb565_b5(pixel2))] >> 1;
            bitmapfilter_store(bitmap, x, y, ((r << 11) | (g << 5) | b) & 0xFFFF);
        }
    }
}
