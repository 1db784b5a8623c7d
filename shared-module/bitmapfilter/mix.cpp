// mix: each pixel's channels as a weighted sum of its own channels plus an offset.
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-module/bitmapfilter/__init__.h"
#include "shared-module/bitmaptools/fixed.h"

// The 16.16 scale of each matrix entry, folding in the 5- and 6-bit widths of the channels.
static const float mix_scale[12] = {
    65536, 32768, 65536, 2031585, 131072, 65536, 131072, 4128705, 65536, 32768, 65536, 2031585,
};

static int mix_channel(const int64_t *wt, int r5, int g6, int b5, int max) {
    int64_t v = (wt[0] * r5 + wt[1] * g6 + wt[2] * b5 + wt[3]) >> 16;
    return static_cast<int>(v < 0 ? 0 : v > max ? max : v);
}

void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                    const ko_float_t weights[12]) {
    int64_t wt[12];
    for (int i = 0; i < 12; i++) {
        wt[i] = bitmaptools_round_fixed(weights[i] * mix_scale[i]);
    }
    bitmapfilter_check_target(bitmap, mask);
    bitmapfilter_map_pixels(bitmap, mask, [&wt](int c) {
        int r5 = rgb565_r5(c), g6 = rgb565_g6(c), b5 = rgb565_b5(c);
        return (mix_channel(&wt[0], r5, g6, b5, 31) << 11) | (mix_channel(&wt[4], r5, g6, b5, 63) << 5) |
               mix_channel(&wt[8], r5, g6, b5, 31);
    });
}
