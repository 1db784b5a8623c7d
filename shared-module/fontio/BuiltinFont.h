// The built-in font record: fixed cells of one size side by side in one read-only bitmap, so a
// glyph's index is its tile number in a grid laid over that bitmap.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

struct fontio_builtinfont_t {
    ko_obj_base_t base;
    displayio_bitmap_t *bitmap;
    uint8_t width;
    uint8_t height;
    const uint8_t *unicode_characters;  // UTF-8 text of the glyphs after the 95 ASCII ones
    uint16_t unicode_characters_len;
};

// Glyph index 255: the font has no glyph for the code point.
constexpr uint8_t FONTIO_NO_GLYPH = 0xFF;

uint8_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, ko_uint_t codepoint);
