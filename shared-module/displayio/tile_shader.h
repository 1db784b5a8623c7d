// A pixel shader of another module that a TileGrid takes besides a Palette and a ColorConverter:
// its type's protocol slot holds this record, and the grid binds to it and shades each pixel
// through it, knowing nothing of the module.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_tile_shader_p_t {
    const void *tag;  // &displayio_tile_shader_tag: tells this record from other protocols
    // Sizes the shader to the grid that takes it; may raise.
    void (*bind)(ko_obj_t shader, displayio_tilegrid_t *grid);
    // Shades one pixel of the tile at (x_tile, y_tile) of the grid's own numbering.
    void (*get_color)(ko_obj_t shader, const _displayio_colorspace_t *colorspace, displayio_input_pixel_t *input,
                      displayio_output_pixel_t *output, uint16_t x_tile, uint16_t y_tile);
};

extern const char displayio_tile_shader_tag;

// The shader's record, or null when the object is no such shader.
const displayio_tile_shader_p_t *displayio_tile_shader_of(ko_obj_t shader);
