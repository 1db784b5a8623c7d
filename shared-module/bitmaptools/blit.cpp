// blit: one bitmap's rectangle copied into another, skipping chosen values.
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/displayio/Bitmap.h"

void common_hal_bitmaptools_blit(displayio_bitmap_t *destination, displayio_bitmap_t *source, int16_t x, int16_t y,
                                 int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t skip_source_index,
                                 bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none) {
    // Comes first so that a destination that may not be written is refused before its dirty area
    // changes.
    displayio_bitmap_check_writable(destination);
    int32_t columns = x2 - x1;
    int32_t rows = y2 - y1;
    // The changed area ends at the destination's edge: 5 columns placed at x 6 in a bitmap 8 wide
    // end at 8, not 11.
    int32_t dirty_x_max = x + columns < destination->width ? x + columns : destination->width;
    int32_t dirty_y_max = y + rows < destination->height ? y + rows : destination->height;
    displayio_area_t area = {x, y, static_cast<int16_t>(dirty_x_max), static_cast<int16_t>(dirty_y_max), nullptr};
    displayio_bitmap_set_dirty_area(destination, &area);
    // Walk away from the destination's side, so that an overlapping copy reads each source pixel
    // before it is overwritten.
    bool x_reverse = x > x1;
    // Matters when source and destination columns coincide; otherwise the column order already
    // protects the overlap. Copying 4 rows from y1 0 to y 2 handles row 3 to 5 first, then 2 to 4,
    // so rows 2 and 3 are read before being overwritten.
    bool y_reverse = y > y1;
    for (int32_t i = 0; i < columns; i++) {
        int32_t xs_index = x_reverse ? x2 - 1 - i : x1 + i;
        int32_t xd_index = x_reverse ? x + columns - 1 - i : x + i;
        // Columns that fall outside the destination are dropped here, and rows likewise in the
        // inner loop, so a partly outside rectangle copies just its visible part.
        if (xd_index < 0 || xd_index >= destination->width) {
            continue;
        }
        for (int32_t j = 0; j < rows; j++) {
            int32_t ys_index = y_reverse ? y2 - 1 - j : y1 + j;
            int32_t yd_index = y_reverse ? y + rows - 1 - j : y + j;
            if (yd_index < 0 || yd_index >= destination->height) {
                continue;
            }
            uint32_t value = common_hal_displayio_bitmap_get_pixel(source, static_cast<int16_t>(xs_index),
                                                                   static_cast<int16_t>(ys_index));
            // Here the destination's present value decides, which protects pixels already holding
            // skip_dest_index. Both skip tests are independent, and a pixel is written only if
            // neither applies.
            if (!skip_dest_index_none &&
                common_hal_displayio_bitmap_get_pixel(destination, static_cast<int16_t>(xd_index),
                                                      static_cast<int16_t>(yd_index)) == skip_dest_index) {
                continue;
            }
            if (!skip_source_index_none && value == skip_source_index) {
                continue;
            }
            // The value goes over as a raw number, with no conversion between the two bitmaps.
            displayio_bitmap_write_pixel(destination, static_cast<int16_t>(xd_index), static_cast<int16_t>(yd_index),
                                         value);
        }
    }
}
