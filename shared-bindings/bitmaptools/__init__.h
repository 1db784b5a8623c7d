// bitmaptools: operations on displayio.Bitmap stores, and the checks other modules share with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/argcheck.h"
#include "py/obj.h"
#include "shared-module/bitmaptools/__init__.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/colorspace.h"

extern const ko_obj_type_t bitmaptools_blendmode_type;
extern const ko_obj_type_t bitmaptools_dither_algorithm_type;

// in points at the parsed values of four consecutive arguments x1, y1, x2, y2 (x2 and y2 may be
// None, meaning width and height). The result satisfies 0 <= x1 <= x2 <= width and 0 <= y1 <= y2
// <= height; otherwise the TypeError or ValueError of the first coordinate that fails.
bitmaptools_rect_t bitmaptools_validate_coord_range_pair(const ko_arg_val_t in[4], int width, int height);

void common_hal_bitmaptools_replace_color(displayio_bitmap_t *destination, uint32_t old_color, uint32_t new_color);
void common_hal_bitmaptools_fill_region(displayio_bitmap_t *destination, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                                        uint32_t value);
void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *destination, int16_t x, int16_t y,
                                          uint32_t fill_color_value, uint32_t replaced_color_value);

void common_hal_bitmaptools_draw_line(displayio_bitmap_t *destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                                      uint32_t value);
void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *destination, const void *xs, const void *ys,
                                         size_t points_len, size_t point_size, uint32_t value, bool close);
void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *destination, int16_t x, int16_t y, int16_t radius,
                                        uint32_t value);

// The caller keeps 0 <= x1 <= x2 <= source width, 0 <= y1 <= y2 <= source height, x >= 0, y >= 0;
// positions past the destination's edges are dropped.
void common_hal_bitmaptools_blit(displayio_bitmap_t *destination, displayio_bitmap_t *source, int16_t x, int16_t y,
                                 int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t skip_source_index,
                                 bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none);

void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *self, int16_t ox, int16_t oy, int16_t dest_clip0_x,
                                     int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
                                     displayio_bitmap_t *source, int16_t px, int16_t py, int16_t source_clip0_x,
                                     int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y,
                                     ko_float_t angle, ko_float_t scale, uint32_t skip_index, bool skip_index_none);

void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *self, const void *data, int element_size, int x1, int y1,
                                      int x2, int y2, bool skip_specified, uint32_t skip_value);
void common_hal_bitmaptools_readinto(displayio_bitmap_t *self, ko_obj_t file, int element_size, int bits_per_pixel,
                                     bool reverse_pixels_in_element, bool swap_bytes, bool reverse_rows);

void common_hal_bitmaptools_alphablend(displayio_bitmap_t *dest, displayio_bitmap_t *source1,
                                       displayio_bitmap_t *source2, displayio_colorspace_t colorspace,
                                       ko_float_t factor1, ko_float_t factor2, bitmaptools_blendmode_t blendmode,
                                       uint32_t skip_source1_index, bool skip_source1_index_none,
                                       uint32_t skip_source2_index, bool skip_source2_index_none,
                                       displayio_bitmap_t *mask);

void common_hal_bitmaptools_dither(displayio_bitmap_t *dest_bitmap, displayio_bitmap_t *source_bitmap,
                                   displayio_colorspace_t colorspace, bitmaptools_dither_algorithm_t algorithm);
