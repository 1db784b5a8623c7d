// displayio.Colorspace's members and displayio.ColorConverter(): convert and transparency.
#include "shared-bindings/displayio/ColorConverter.h"

#include "py/argcheck.h"
#include "py/enum.h"
#include "py/map.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Binds the colour converter to Python: ten enum values name the colour formats, and a converter
// object is built from one of them plus a dither flag. The enum values come first because the
// constructor's default argument points at the RGB888 one; they can refer to their type before it
// is defined because the header declares it. Each method turns its Python self into the native
// record with converter_of, unpacks the arguments and hands over to a common_hal function. The
// conversion itself and the record's state belong to those functions, so the code here holds no
// state of its own.
TW_MAKE_ENUM_VALUE(displayio_colorspace_type, displayio_colorspace_RGB888_obj, DISPLAYIO_COLORSPACE_RGB888,
                   KO_QSTR_RGB888);
TW_MAKE_ENUM_VALUE(displayio_colorspace_type, displayio_colorspace_RGB565_obj, DISPLAYIO_COLORSPACE_RGB565,
                   KO_QSTR_RGB565);
TW_MAKE_ENUM_VALUE(displayio_colorspace_type, displayio_colorspace_RGB565_SWAPPED_obj,
                   DISPLAYIO_COLORSPACE_RGB565_SWAPPED, KO_QSTR_RGB565_SWAPPED);
TW_MAKE_ENUM_VALUE(displayio_colorspace_type, displayio_colorspace_RGB555_obj, DISPLAYIO_COLORSPACE_RGB555,
                   KO_QSTR_RGB555);
TW_MAKE_ENUM_VALUE(displayio_colorspace_type, displayio_colorspace_RGB555_SWAPPED_obj,
                   DISPLAYIO_COLORSPACE_RGB555_SWAPPED, KO_QSTR_RGB555_SWAPPED);
TW_MAKE_ENUM_VALUE(displayio_colorspace_type, displayio_colorspace_BGR565_obj, DISPLAYIO_COLORSPACE_BGR565,
                   KO_QSTR_BGR565);
TW_MAKE_ENUM_VALUE(displayio_colorspace_type, displayio_colorspace_BGR565_SWAPPED_obj,
                   DISPLAYIO_COLORSPACE_BGR565_SWAPPED, KO_QSTR_BGR565_SWAPPED);
TW_MAKE_ENUM_VALUE(displayio_colorspace_type, displayio_colorspace_BGR555_obj, DISPLAYIO_COLORSPACE_BGR555,
                   KO_QSTR_BGR555);
TW_MAKE_ENUM_VALUE(displayio_colorspace_type, displayio_colorspace_BGR555_SWAPPED_obj,
                   DISPLAYIO_COLORSPACE_BGR555_SWAPPED, KO_QSTR_BGR555_SWAPPED);
TW_MAKE_ENUM_VALUE(displayio_colorspace_type, displayio_colorspace_L8_obj, DISPLAYIO_COLORSPACE_L8, KO_QSTR_L8);

// Pairs each name with the value object defined above under the same suffix. A new format needs a
// value object and a row here, since one does not create the other.
static const ko_rom_map_elem_t displayio_colorspace_locals_table[] = {
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_RGB888, displayio_colorspace_RGB888_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_RGB565, displayio_colorspace_RGB565_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_RGB565_SWAPPED, displayio_colorspace_RGB565_SWAPPED_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_RGB555, displayio_colorspace_RGB555_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_RGB555_SWAPPED, displayio_colorspace_RGB555_SWAPPED_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_BGR565, displayio_colorspace_BGR565_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_BGR565_SWAPPED, displayio_colorspace_BGR565_SWAPPED_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_BGR555, displayio_colorspace_BGR555_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_BGR555_SWAPPED, displayio_colorspace_BGR555_SWAPPED_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_L8, displayio_colorspace_L8_obj),
};
TW_MAKE_ENUM_TYPE(displayio_colorspace, KO_QSTR_displayio, KO_QSTR_ColorSpace);

// Single place where a Python self becomes the native record. The cast relies on the lookup being
// made with the converter's own type record, so the two have to change together.
static displayio_colorconverter_t *converter_of(ko_obj_t self_in) {
    return static_cast<displayio_colorconverter_t *>(tw_native_obj(self_in, &displayio_colorconverter_type));
}

// Both arguments are optional and keyword-only, so ColorConverter() gives an RGB888 input without
// dithering, while a positional argument is refused by the parser.
static ko_obj_t displayio_colorconverter_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                  const ko_obj_t *args) {
    (void)type;
    // These indexes pick results out of parsed, so their order has to match the rows of
    // allowed_args.
    enum { ARG_dither, ARG_input_colorspace };
    // The colorspace default is a pointer to the enum object, not a raw number, so an omitted
    // argument goes through the same enum lookup below as one the caller passes.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dither, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_input_colorspace,
         KO_ARG_OBJ | KO_ARG_KW_ONLY,
         {.u_rom_obj = KO_ROM_PTR(&displayio_colorspace_RGB888_obj)}},
    };
    ko_arg_val_t parsed[2];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, parsed);
    displayio_colorconverter_t *self = ko_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
    // Turns the enum object into its C value, with the argument's name passed along for error
    // reporting. This runs before construct, so if it raises, the fresh record is neither filled
    // in nor returned.
    int colorspace =
        tw_enum_value(&displayio_colorspace_type, parsed[ARG_input_colorspace].u_obj, KO_QSTR_input_colorspace);
    common_hal_displayio_colorconverter_construct(self, parsed[ARG_dither].u_bool,
                                                  static_cast<displayio_colorspace_t>(colorspace));
    return KO_OBJ_FROM_PTR(self);
}

// Converts one colour to the converter's own output_colorspace, which is passed by address,
// whereas other callers of the core function may name a different target.
static ko_obj_t displayio_colorconverter_obj_convert(ko_obj_t self_in, ko_obj_t color_obj) {
    displayio_colorconverter_t *self = converter_of(self_in);
    ko_int_t color = ko_arg_validate_type_int(color_obj, KO_QSTR_color);
    // Left without a starting value, so the core has to write it on each path, including the
    // transparent colour, for which it gives 0.
    uint32_t output;
    common_hal_displayio_colorconverter_convert(self, &self->output_colorspace, static_cast<uint32_t>(color), &output);
    return ko_obj_new_small_int(static_cast<ko_int_t>(output));
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_convert_obj, displayio_colorconverter_obj_convert);

static ko_obj_t displayio_colorconverter_obj_get_dither(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_displayio_colorconverter_get_dither(converter_of(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_colorconverter_get_dither_obj, displayio_colorconverter_obj_get_dither);

// Takes any object by its truth value, so 0, None or an empty list turn dithering off and a
// non-empty string turns it on.
static ko_obj_t displayio_colorconverter_obj_set_dither(ko_obj_t self_in, ko_obj_t dither) {
    common_hal_displayio_colorconverter_set_dither(converter_of(self_in), ko_obj_is_true(dither));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_set_dither_obj, displayio_colorconverter_obj_set_dither);
// Joins the getter and setter into one attribute; the table below lists this object and not the
// two functions.
static TW_DEFINE_PROPERTY_GETSET(displayio_colorconverter_dither_obj, displayio_colorconverter_get_dither_obj,
                                 displayio_colorconverter_set_dither_obj);

// Resolves self before reading the colour, so a wrong self is reported ahead of a wrong argument.
// Nothing is converted here: the colour reaches the core as the number the caller gave.
static ko_obj_t displayio_colorconverter_obj_make_transparent(ko_obj_t self_in, ko_obj_t color_obj) {
    displayio_colorconverter_t *self = converter_of(self_in);
    common_hal_displayio_colorconverter_make_transparent(self, static_cast<uint32_t>(ko_obj_get_int(color_obj)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_make_transparent_obj,
                                 displayio_colorconverter_obj_make_transparent);

// Counterpart of make_transparent that also takes a colour. Whether it matches the one now
// transparent is not looked at here; that is left to the core.
static ko_obj_t displayio_colorconverter_obj_make_opaque(ko_obj_t self_in, ko_obj_t color_obj) {
    displayio_colorconverter_t *self = converter_of(self_in);
    common_hal_displayio_colorconverter_make_opaque(self, static_cast<uint32_t>(ko_obj_get_int(color_obj)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_make_opaque_obj, displayio_colorconverter_obj_make_opaque);

// Holds three plain functions and one property; dither is the entry that is read and assigned
// instead of called.
static const ko_rom_map_elem_t displayio_colorconverter_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_convert), KO_ROM_PTR(&displayio_colorconverter_convert_obj)},
    {KO_ROM_QSTR(KO_QSTR_dither), KO_ROM_PTR(&displayio_colorconverter_dither_obj)},
    {KO_ROM_QSTR(KO_QSTR_make_transparent), KO_ROM_PTR(&displayio_colorconverter_make_transparent_obj)},
    {KO_ROM_QSTR(KO_QSTR_make_opaque), KO_ROM_PTR(&displayio_colorconverter_make_opaque_obj)},
};
static KO_DEFINE_CONST_DICT(displayio_colorconverter_locals_dict, displayio_colorconverter_locals_dict_table);

// The special accessors flag belongs with the property in the table: without it, reading dither
// would hand back the property object instead of calling its getter.
KO_DEFINE_CONST_OBJ_TYPE(displayio_colorconverter_type, KO_QSTR_ColorConverter, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         displayio_colorconverter_make_new, locals_dict, &displayio_colorconverter_locals_dict);
