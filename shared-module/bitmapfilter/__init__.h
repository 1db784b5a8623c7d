// What the bitmapfilter filters share: the byte-exchanged RGB565 pixel format and its channels,
// luminance and chroma, the YUV-to-RGB conversion, the checks before a pixel pass and the scratch
// buffer that morph stages its rows in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/obj.h"
#include "shared-bindings/displayio/Bitmap.h"

// A stored value holds its colour with the two bytes exchanged, and the other way round.
inline uint16_t bitmapfilter_swap(uint32_t v) {
    return static_cast<uint16_t>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF));
}

inline uint16_t *bitmapfilter_row(const displayio_bitmap_t *bitmap, int y) {
    return reinterpret_cast<uint16_t *>(bitmap->data + static_cast<size_t>(y) * bitmap->stride);
}

// The colour at (x, y), already byte-exchanged.
inline uint16_t bitmapfilter_color(const displayio_bitmap_t *bitmap, int x, int y) {
    return bitmapfilter_swap(bitmapfilter_row(bitmap, y)[x]);
}

inline void bitmapfilter_store(const displayio_bitmap_t *bitmap, int x, int y, uint32_t color) {
    bitmapfilter_row(bitmap, y)[x] = bitmapfilter_swap(color);
}

// Whether the mask protects (x, y): a nonzero value; outside the mask reads 0.
inline bool bitmapfilter_masked(displayio_bitmap_t *mask, int x, int y) {
    return mask != nullptr &&
           common_hal_displayio_bitmap_get_pixel(mask, static_cast<int16_t>(x), static_cast<int16_t>(y)) != 0;
}

inline int rgb565_r5(int c) {
    return (c >> 11) & 0x1F;
}
inline int rgb565_g6(int c) {
    return (c >> 5) & 0x3F;
}
inline int rgb565_b5(int c) {
    return c & 0x1F;
}

// Channels to 8 bits, their top bits repeated below.
inline int rgb565_to_r8(int c) {
    int t = (c >> 8) & 0xF8;
    return t | (t >> 5);
}
inline int rgb565_to_g8(int c) {
    int t = (c >> 3) & 0xFC;
    return t | (t >> 6);
}
inline int rgb565_to_b8(int c) {
    int t = (c << 3) & 0xFF;
    return t | (t >> 5);
}
inline int rgb565_to_y(int c) {
    return (38 * rgb565_to_r8(c) + 75 * rgb565_to_g8(c) + 15 * rgb565_to_b8(c)) >> 7;
}
inline int rgb565_to_u(int c) {
    return (-21 * rgb565_to_r8(c) - 43 * rgb565_to_g8(c) + 64 * rgb565_to_b8(c)) >> 7;
}
inline int rgb565_to_v(int c) {
    return (64 * rgb565_to_r8(c) - 54 * rgb565_to_g8(c) - 10 * rgb565_to_b8(c)) >> 7;
}

// Each unmasked pixel, rows top to bottom, becomes map(colour) when that is not negative.
template <typename Map>
void bitmapfilter_map_pixels(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, Map map) {
    for (int y = 0; y < bitmap->height; y++) {
        for (int x = 0; x < bitmap->width; x++) {
            if (bitmapfilter_masked(mask, x, y)) {
                continue;
            }
            int32_t color = map(static_cast<int>(bitmapfilter_color(bitmap, x, y)));
            if (color >= 0) {
                bitmapfilter_store(bitmap, x, y, static_cast<uint32_t>(color));
            }
        }
    }
}

// The RGB565 colour of a luminance and chroma, not byte-exchanged.
uint16_t imlib_yuv_to_rgb(uint8_t y, int8_t u, int8_t v);

// ValueError "bitmap size and depth must match" unless width, height and depth agree.
void check_matching_details(displayio_bitmap_t *b1, displayio_bitmap_t *b2);

// Before a pixel pass: ValueError "unsupported bitmap depth" unless the target holds 16 bits per
// value; then the deinitialised error for a target or mask whose storage is gone, since program
// code may have run since the binding's checks.
void bitmapfilter_check_target(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask);

// The scratch buffer of the outer heap, at least sz bytes (null for 0, which releases it);
// MemoryError when it cannot be had.
void *scratchpad_alloc(size_t sz);
// buf describes a rows by cols 16-bit image in the scratch buffer.
void scratch_bitmap16(displayio_bitmap_t *buf, int rows, int cols);

// A blend table: exactly 4096 bytes offering the access asked for (KO_BUFFER_READ or _WRITE), or null.
uint8_t *get_blend_table(ko_obj_t lookup, int mode);
// The writable table, or TypeError naming "table".
uint8_t *bitmapfilter_writable_table(ko_obj_t table);
