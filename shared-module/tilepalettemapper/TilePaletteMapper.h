// A pixel shader that remaps each tile position's pixel values before a wrapped Palette or
// ColorConverter shades them.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct tilepalettemapper_tilepalettemapper_t {
    ko_obj_base_t base;
    ko_obj_t pixel_shader;  // exactly a Palette or a ColorConverter
    ko_obj_t tilegrid;      // None until bound
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    uint16_t input_color_count;
    uint32_t **tile_mappings;  // row y * width + x maps input value v to entry v; null until bound
};
