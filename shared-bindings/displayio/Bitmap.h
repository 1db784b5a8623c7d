// displayio.Bitmap: the type record and the store operations.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Bitmap.h"

extern const ko_obj_type_t displayio_bitmap_type;

// Words per row of a store of that width and depth.
uint32_t displayio_bitmap_stride(uint32_t width, uint32_t bits_per_value);
void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                           uint32_t bits_per_value);
// data null: zeroed storage from the heap, owned by the store.
void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only);
void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self);
bool common_hal_displayio_bitmap_deinited(displayio_bitmap_t *self);
uint16_t common_hal_displayio_bitmap_get_width(displayio_bitmap_t *self);
uint16_t common_hal_displayio_bitmap_get_height(displayio_bitmap_t *self);
uint32_t common_hal_displayio_bitmap_get_bits_per_value(displayio_bitmap_t *self);
// 0 outside the store and for a deinitialised store.
uint32_t common_hal_displayio_bitmap_get_pixel(displayio_bitmap_t *self, int16_t x, int16_t y);
void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value);
// 0 when the view is granted, 1 when refused.
int common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, ko_buffer_info_t *bufinfo, ko_uint_t flags);
// The guard of the Python-facing layer.
void check_for_deinit(displayio_bitmap_t *self);
