// arrayblit: values from a plain buffer into a rectangle of a bitmap.
#include <cstring>

#include "shared-bindings/bitmaptools/__init__.h"

// Reads elements one after another, row by row, so data must hold (x2 - x1) * (y2 - y1) of them;
// x2 and y2 are exclusive.
void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *self, const void *data, int element_size, int x1, int y1,
                                      int x2, int y2, bool skip_specified, uint32_t skip_value) {
    uint32_t mask = bitmaptools_value_mask(self);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (int y = y1; y < y2; y++) {
        for (int x = x1; x < x2; x++) {
            uint32_t element;
            if (element_size == 2) {
                uint16_t v;
                // Copied bytewise because p need not be aligned for wider reads.
                std::memcpy(&v, p, 2);
                element = v;
                p += 2;
            } else if (element_size == 4) {
                std::memcpy(&element, p, 4);
                p += 4;
            } else {
                element = *p++;
            }
            // The pointer has already moved on, so a skipped element still uses up its position.
            // The comparison sees the element before masking to the bitmap's depth.
            if (skip_specified && element == skip_value) {
                continue;
            }
            displayio_bitmap_write_pixel(self, static_cast<int16_t>(x), static_cast<int16_t>(y), element & mask);
        }
    }
    displayio_area_t area = {static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2),
                             static_cast<int16_t>(y2), nullptr};
    // Covers the full rectangle, skipped positions included.
    displayio_bitmap_set_dirty_area(self, &area);
}
