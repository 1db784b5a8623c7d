// The OnDiskBitmap record: a BMP file read pixel by pixel from an open FAT file.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct vyl_file_obj_t;
struct displayio_palette_t;
struct displayio_colorconverter_t;

struct displayio_ondiskbitmap_t {
    ko_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint16_t data_offset;
    uint16_t stride;
    uint32_t r_bitmask;
    uint32_t g_bitmask;
    uint32_t b_bitmask;
    vyl_file_obj_t *file;
    union {
        ko_obj_base_t *pixel_shader_base;
        displayio_palette_t *palette;
        displayio_colorconverter_t *colorconverter;
    };
    bool bitfield_compressed;
    uint8_t bits_per_pixel;
};
