// The bitmap store: rows of 32-bit words holding values of 1 to 32 bits, and one dirty rectangle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

struct displayio_bitmap_t {
    ko_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t *data;   // null once deinitialised
    uint16_t stride;  // 32-bit words per row
    uint8_t bits_per_value;
    uint8_t x_shift;  // below 8 bits: log2 of the values in one byte
    size_t x_mask;
    displayio_area_t dirty_area;
    uint16_t bitmask;
    bool read_only;
    bool data_alloc;
};

// False for a bitmap over storage it was handed (the built-in font's, an on-disk font's cache): its
// owner releases it, a program's deinit() leaves it alone.
bool displayio_bitmap_owns_storage(const displayio_bitmap_t *self);
// RuntimeError "Read-only" for a read-only store.
void displayio_bitmap_check_writable(displayio_bitmap_t *self);
// Stores without marking anything dirty.
void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *area);
displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail);
void displayio_bitmap_finish_refresh(displayio_bitmap_t *self);
