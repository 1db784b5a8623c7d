// false_color: each pixel's brightness chooses a colour from a 256-entry palette.
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-module/bitmapfilter/__init__.h"

void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                            const _displayio_color_t *palette) {
    // The palette is converted once, before the pixel pass, which then needs one table read per
    // pixel.
    uint16_t table[256];
    for (int i = 0; i < 256; i++) {
        uint32_t rgb888 = palette[i].rgb888;
        uint32_t r = rgb888 >> 16, g = (rgb888 >> 8) & 0xFF, b = rgb888 & 0xFF;
        // Keeps the top 5, 6 and 5 bits: 0xFF8040 becomes 0xFC08.
        table[i] = static_cast<uint16_t>(((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | (b >> 3));
    }
    bitmapfilter_check_target(bitmap, mask);
    // The luminance weights add up to 128, so white gives 255 and the index stays inside the
    // table.
    bitmapfilter_map_pixels(bitmap, mask, [&table](int c) { return static_cast<int32_t>(table[rgb565_to_y(c)]); });
}
