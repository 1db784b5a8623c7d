// lookup: each channel passed through its own table.
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-module/bitmapfilter/__init__.h"

void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                       const bitmapfilter_lookup_table_t *table) {
    bitmapfilter_check_target(bitmap, mask);
    bitmapfilter_map_pixels(bitmap, mask, [table](int c) {
        // Entries are neither masked nor clamped: wide ones spill into the next field.
        uint32_t color =
            (uint32_t{table->r[rgb565_r5(c)]} << 11) | (uint32_t{table->g[rgb565_g6(c)]} << 5) | table->b[rgb565_b5(c)];
        return static_cast<int32_t>(color & 0xFFFF);
    });
}
