// displayio.Palette: the binding's type record and the operations it calls.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Palette.h"

// Declares a colour table whose size is fixed when it is constructed. Each index below that count
// has a colour and can be made transparent or opaque, while one dither flag covers the whole
// palette. TileGrid compares an object's type with displayio_palette_type before accepting it as a
// pixel shader.
extern const ko_obj_type_t displayio_palette_type;

// Indexes are below color_count; the callers check.
void common_hal_displayio_palette_construct(displayio_palette_t *self, uint16_t color_count, bool dither);
// The index is 32 bits wide although color_count has 16, so a caller can compare a large index
// before it is narrowed.
void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t palette_index, uint32_t color);
uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t palette_index);
uint32_t common_hal_displayio_palette_get_len(displayio_palette_t *self);
void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t palette_index);
void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t palette_index);
bool common_hal_displayio_palette_is_transparent(displayio_palette_t *self, uint32_t palette_index);
void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither);
bool common_hal_displayio_palette_get_dither(displayio_palette_t *self);
