// solarize: channels above the threshold are inverted.
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-module/bitmapfilter/__init__.h"
#include "shared-module/bitmaptools/fixed.h"

void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, ko_float_t threshold) {
    // On this scale 1.0 is 256, above the highest luminance of 255, so such a threshold changes
    // nothing.
    int64_t threshold_i = bitmaptools_round_fixed(256.0f * threshold);
    bitmapfilter_check_target(bitmap, mask);
    bitmapfilter_map_pixels(bitmap, mask, [threshold_i](int c) -> int32_t {
        int64_t luma = rgb565_to_y(c);
        if (luma <= threshold_i) {
            // A negative result tells the pixel pass to leave the stored value alone.
            return -1;
        }
        // The luminance reflected about the threshold; the chroma stays.
        int64_t reflected = 2 * threshold_i - luma;
        // With a threshold of 100, luminance 150 becomes 50, while 230 would become -30 and is
        // held to 0.
        reflected = reflected < 0 ? 0 : reflected > 255 ? 255 : reflected;
        return imlib_yuv_to_rgb(static_cast<uint8_t>(reflected), static_cast<int8_t>(rgb565_to_u(c)),
                                static_cast<int8_t>(rgb565_to_v(c)));
    });
}
