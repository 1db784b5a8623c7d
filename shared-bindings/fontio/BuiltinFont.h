// fontio.BuiltinFont: the type record and the glyph queries.
#pragma once

#include "shared-module/fontio/BuiltinFont.h"

extern const ko_obj_type_t fontio_builtinfont_type;

// A Glyph, or None when the font has no glyph for the code point.
ko_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, ko_uint_t codepoint);
// A new tuple (width, height) of the glyph cell.
ko_obj_t common_hal_fontio_builtinfont_get_bounding_box(const fontio_builtinfont_t *self);
ko_obj_t common_hal_fontio_builtinfont_get_bitmap(const fontio_builtinfont_t *self);
