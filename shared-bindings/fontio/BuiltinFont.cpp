// fontio.BuiltinFont's methods and properties; fonts of this type are built in, never made.
#include "shared-bindings/fontio/BuiltinFont.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// The font is static and exactly of this type: nothing can subclass a type without a constructor.
static const fontio_builtinfont_t *font_of(ko_obj_t self_in) {
    // No type check is made here. The cast holds because a method looked up on a font gets that
    // very font as self.
    return static_cast<const fontio_builtinfont_t *>(KO_OBJ_TO_PTR(self_in));
}

static ko_obj_t fontio_builtinfont_obj_get_bitmap(ko_obj_t self_in) {
    return common_hal_fontio_builtinfont_get_bitmap(font_of(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(fontio_builtinfont_get_bitmap_obj, fontio_builtinfont_obj_get_bitmap);
// Bitmap is a read-only property, while the bounding box below is a method that scripts have to
// call.
static TW_DEFINE_PROPERTY_GET(fontio_builtinfont_bitmap_obj, fontio_builtinfont_get_bitmap_obj);

static ko_obj_t fontio_builtinfont_obj_get_bounding_box(ko_obj_t self_in) {
    return common_hal_fontio_builtinfont_get_bounding_box(font_of(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(fontio_builtinfont_get_bounding_box_obj, fontio_builtinfont_obj_get_bounding_box);

static ko_obj_t fontio_builtinfont_obj_get_glyph(ko_obj_t self_in, ko_obj_t codepoint) {
    // A value that is not an integer raises here, so a script passes ord("A"), not "A". The cast
    // to unsigned turns -1 into the largest ko_uint_t, and a code point without a glyph is
    // answered with None.
    ko_uint_t cp = static_cast<ko_uint_t>(ko_arg_validate_type_int(codepoint, KO_QSTR_codepoint));
    return common_hal_fontio_builtinfont_get_glyph(font_of(self_in), cp);
}
static KO_DEFINE_CONST_FUN_OBJ_2(fontio_builtinfont_get_glyph_obj, fontio_builtinfont_obj_get_glyph);

static const ko_rom_map_elem_t fontio_builtinfont_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_bitmap), KO_ROM_PTR(&fontio_builtinfont_bitmap_obj)},
    {KO_ROM_QSTR(KO_QSTR_get_bounding_box), KO_ROM_PTR(&fontio_builtinfont_get_bounding_box_obj)},
    {KO_ROM_QSTR(KO_QSTR_get_glyph), KO_ROM_PTR(&fontio_builtinfont_get_glyph_obj)},
};
static KO_DEFINE_CONST_DICT(fontio_builtinfont_locals_dict, fontio_builtinfont_locals_dict_table);

// No make_new is given, which is what font_of relies on. The accessors flag is needed for the
// bitmap property.
KO_DEFINE_CONST_OBJ_TYPE(fontio_builtinfont_type, KO_QSTR_BuiltinFont, KO_TYPEFLAG_SPECIAL_ACCESSORS, locals_dict,
                         &fontio_builtinfont_locals_dict);
