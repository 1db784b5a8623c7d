// tilepalettemapper.TilePaletteMapper: the type record, the mapping operations, and the calls of
// the TileGrid that binds and draws through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/colorspace.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

extern const ko_obj_type_t tilepalettemapper_tilepalettemapper_type;

void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
                                                              ko_obj_t pixel_shader, uint16_t input_color_count);
uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_width(tilepalettemapper_tilepalettemapper_t *self);
uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_height(tilepalettemapper_tilepalettemapper_t *self);
ko_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_pixel_shader(tilepalettemapper_tilepalettemapper_t *self);
ko_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_tilegrid(tilepalettemapper_tilepalettemapper_t *self);
// The position lies inside the bound grid; the callers check.
ko_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                    uint16_t x, uint16_t y);
void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self, uint16_t x,
                                                                uint16_t y, size_t len, const ko_obj_t *items);

// Sizes the mapper to the grid once and for all; RuntimeError for a second binding. A MemoryError
// leaves the mapper unbound.
void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self,
                                              displayio_tilegrid_t *tilegrid);
// Shades one pixel of the tile at (x_tile_index, y_tile_index) of the grid's own numbering.
void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   displayio_input_pixel_t *input_pixel,
                                                   displayio_output_pixel_t *output_color, uint16_t x_tile_index,
                                                   uint16_t y_tile_index);
