// The records the bitmap tools share with their callers: the clip rectangle, the blend modes and
// the dither algorithms.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Bitmap.h"

// x2 and y2 exclusive. One axis is a start at arr[i] and an end at arr[i + 2].
union bitmaptools_rect_t {
    struct {
        int16_t x1;
        int16_t y1;
        int16_t x2;
        int16_t y2;
    };
    int16_t arr[4];
};

enum bitmaptools_blendmode_t : uint8_t {
    BITMAPTOOLS_BLENDMODE_NORMAL = 0,
    BITMAPTOOLS_BLENDMODE_SCREEN = 1,
};

enum bitmaptools_dither_algorithm_t : uint8_t {
    DITHER_ALGORITHM_ATKINSON = 0,
    DITHER_ALGORITHM_FLOYD_STENBERG = 1,
};

// The bitmap's bits_per_value lowest bits set.
inline uint32_t bitmaptools_value_mask(const displayio_bitmap_t *bitmap) {
    return bitmap->bits_per_value >= 32 ? 0xffffffffu : (uint32_t{1} << bitmap->bits_per_value) - 1;
}
