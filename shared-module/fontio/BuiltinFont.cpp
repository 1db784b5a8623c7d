// Built-in fonts: a character's glyph index, its bitmap and its bounding box.
#include "shared-bindings/fontio/BuiltinFont.h"

#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/unicode.h"
#include "shared-bindings/fontio/Glyph.h"

// Maps characters to tiles of a font bitmap and packs the results as script objects. Codes 32 to
// 126 become tiles 0 to 94 by subtraction, so 65 gives 33. Other codes are searched for in the
// UTF-8 text, whose first character is tile 95. The glyph lookup relies on this index and returns
// None when there is no tile.
uint8_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, ko_uint_t codepoint) {
    if (codepoint >= 32 && codepoint <= 126) {
        return static_cast<uint8_t>(codepoint - 32);
    }
    const uint8_t *j = self->unicode_characters;
    const uint8_t *end = j + self->unicode_characters_len;
    uint8_t k = 0;
    while (j < end) {
        if (utf8_get_char(j) == codepoint) {
            return static_cast<uint8_t>(95 + k);
        }
        // Characters differ in byte length, so the pointer moves by whole characters while k
        // counts them.
        j = utf8_next_char(j);
        ++k;
    }
    return FONTIO_NO_GLYPH;
}

ko_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, ko_uint_t codepoint) {
    uint8_t index = fontio_builtinfont_get_glyph_index(self, codepoint);
    if (index == FONTIO_NO_GLYPH) {
        return ko_const_none;
    }
    // The tuple is filled by position. The cell width appears twice: as glyph size and as
    // horizontal advance.
    ko_obj_t values[8] = {
        KO_OBJ_FROM_PTR(self->bitmap),      ko_obj_new_small_int(index), ko_obj_new_small_int(self->width),
        ko_obj_new_small_int(self->height), ko_obj_new_small_int(0),     ko_obj_new_small_int(0),
        ko_obj_new_small_int(self->width),  ko_obj_new_small_int(0),
    };
    return namedtuple_make_new(reinterpret_cast<const ko_obj_type_t *>(&fontio_glyph_type), 8, 0, values);
}

ko_obj_t common_hal_fontio_builtinfont_get_bounding_box(const fontio_builtinfont_t *self) {
    ko_obj_t size[2] = {ko_obj_new_small_int(self->width), ko_obj_new_small_int(self->height)};
    return ko_obj_new_tuple(2, size);
}

ko_obj_t common_hal_fontio_builtinfont_get_bitmap(const fontio_builtinfont_t *self) {
    return KO_OBJ_FROM_PTR(self->bitmap);
}
