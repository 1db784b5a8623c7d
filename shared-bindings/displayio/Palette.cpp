// displayio.Palette(): argument checks, colours by subscript, dithering and transparency.
#include "shared-bindings/displayio/Palette.h"

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Presents a fixed-size table of colours to Python, with subscripts for the colours and methods
// for per-entry transparency. Methods resolve self through palette_of and pass checked values to
// the common_hal functions. Colours written from Python go through palette_color, which reduces
// tuples, lists, byte buffers and integers to one 24-bit number. Indexes follow two rules:
// subscripts accept negative values, while the transparency methods do not.
static displayio_palette_t *palette_of(ko_obj_t self_in) {
    return static_cast<displayio_palette_t *>(tw_native_obj(self_in, &displayio_palette_type));
}

static ko_obj_t displayio_palette_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                           const ko_obj_t *args) {
    (void)type;
    enum { ARG_color_count, ARG_dither };
    // The 0 for color_count is never used as a default, because the argument is required. The rows
    // are in the order of the enum above, which indexes parsed.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_color_count, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_dither, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
    };
    ko_arg_val_t parsed[2];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, parsed);
    displayio_palette_t *self = ko_obj_malloc(displayio_palette_t, &displayio_palette_type);
    // The upper bound keeps the cast to uint16_t lossless, and the lower bound means that no
    // palette is empty, which the index check further down builds on.
    ko_int_t count = ko_arg_validate_int_range(parsed[ARG_color_count].u_int, 1, 32767, KO_QSTR_color_count);
    common_hal_displayio_palette_construct(self, static_cast<uint16_t>(count), parsed[ARG_dither].u_bool);
    return KO_OBJ_FROM_PTR(self);
}

// Truth is constant because a palette has at least one colour. The function shares its name with
// the one for groups; both are static, so they do not collide.
static ko_obj_t group_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_const_true;
        case KO_UNARY_OP_LEN:
            return ko_obj_new_small_int(
                static_cast<ko_int_t>(common_hal_displayio_palette_get_len(palette_of(self_in))));
        default: return KO_OBJ_NULL;
    }
}

// The RGB888 colour a stored value names.
static uint32_t palette_color(ko_obj_t value) {
    // Sequences are turned into bytes so that the buffer branch below can deal with them: (255, 0,
    // 16) becomes three bytes and ends as 0xff0010.
    if (ko_obj_is_type(value, &ko_type_tuple) || ko_obj_is_type(value, &ko_type_list)) {
        value = ko_call_function_1(KO_OBJ_FROM_PTR(&ko_type_bytes), value);
    }
    ko_buffer_info_t info;
    // Tried before the integer case; an object without a readable buffer falls through to it.
    if (ko_get_buffer(value, &info, KO_BUFFER_READ)) {
        // Only byte-sized elements are allowed. An array of two 16-bit items is also 4 bytes long
        // and would pass the length check, but its bytes are not separate colour channels.
        if (info.typecode != 'b' && info.typecode != 'B' && info.typecode != BYTEARRAY_TYPECODE) {
            ko_raise_ValueError(KO_ERROR_TEXT("color buffer must be a bytearray or array of type 'b' or 'B'"));
        }
        if (info.len != 3 && info.len != 4) {
            ko_raise_ValueError(KO_ERROR_TEXT("color buffer must be 3 bytes (RGB) or 4 bytes (RGB + pad byte)"));
        }
        const uint8_t *b = static_cast<const uint8_t *>(info.buf);
        // Red is the first byte and ends up highest: 0x12, 0x34, 0x56 give 0x123456. A fourth byte
        // is accepted but ignored. The casts make the shifts unsigned.
        return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
    }
    ko_int_t color;
    if (ko_obj_get_int_maybe(value, &color)) {
        // Both ends are included, so 0xffffff passes and 0x1000000 raises. A number out of range
        // gives a TypeError here, not a ValueError.
        if (color < 0 || color > 0xffffff) {
            ko_raise_TypeError(KO_ERROR_TEXT("color must be between 0x000000 and 0xffffff"));
        }
        return static_cast<uint32_t>(color);
    }
    ko_raise_TypeError(KO_ERROR_TEXT("color buffer must be a buffer, tuple, list, or int"));
}

static ko_obj_t palette_subscr(ko_obj_t self_in, ko_obj_t index_in, ko_obj_t value) {
    // Deleting an entry and using slices are turned down by returning null, which leaves the error
    // to the runtime. This comes first because a null value must not reach palette_color.
    if (value == KO_OBJ_NULL || ko_obj_is_exact_type(index_in, &ko_type_slice)) {
        return KO_OBJ_NULL;
    }
    displayio_palette_t *self = palette_of(self_in);
    // Negative indexes count from the end, so -1 in a palette of 4 is entry 3; 4 or -5 raises.
    size_t index = ko_get_index(&displayio_palette_type, common_hal_displayio_palette_get_len(self), index_in, false);
    if (value == KO_OBJ_SENTINEL) {
        // A palette read from a BMP file keeps each entry's fourth byte, so colours use all 32 bits.
        return ko_obj_new_int_from_uint(common_hal_displayio_palette_get_color(self, index));
    }
    // The colour is worked out before the call, so a bad value raises and leaves the entry as it
    // was.
    common_hal_displayio_palette_set_color(self, index, palette_color(value));
    return ko_const_none;
}

static ko_obj_t displayio_palette_obj_get_dither(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_displayio_palette_get_dither(palette_of(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_palette_get_dither_obj, displayio_palette_obj_get_dither);

static ko_obj_t displayio_palette_obj_set_dither(ko_obj_t self_in, ko_obj_t dither) {
    common_hal_displayio_palette_set_dither(palette_of(self_in), ko_obj_is_true(dither));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_palette_set_dither_obj, displayio_palette_obj_set_dither);
static TW_DEFINE_PROPERTY_GETSET(displayio_palette_dither_obj, displayio_palette_get_dither_obj,
                                 displayio_palette_set_dither_obj);

// Stricter than the subscript: the index has to be an integer from 0 to the last entry, so a
// palette of 4 takes 0 to 3 and refuses -1.
static uint32_t validate_palette_index(displayio_palette_t *self, ko_obj_t index) {
    ko_int_t i = ko_arg_validate_type_int(index, KO_QSTR_palette_index);
    // The length is made signed before 1 is subtracted, so the arithmetic stays in the type the
    // range check takes.
    ko_int_t last = static_cast<ko_int_t>(common_hal_displayio_palette_get_len(self)) - 1;
    return static_cast<uint32_t>(ko_arg_validate_int_range(i, 0, last, KO_QSTR_palette_index));
}

// Takes an index, where the colour converter's method of the same name takes a colour. The entry's
// stored colour is not passed or changed here.
static ko_obj_t displayio_palette_obj_make_transparent(ko_obj_t self_in, ko_obj_t index) {
    displayio_palette_t *self = palette_of(self_in);
    common_hal_displayio_palette_make_transparent(self, validate_palette_index(self, index));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_palette_make_transparent_obj, displayio_palette_obj_make_transparent);

static ko_obj_t displayio_palette_obj_make_opaque(ko_obj_t self_in, ko_obj_t index) {
    displayio_palette_t *self = palette_of(self_in);
    common_hal_displayio_palette_make_opaque(self, validate_palette_index(self, index));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_palette_make_opaque_obj, displayio_palette_obj_make_opaque);

// Uses the same index check as the two setters, so an index out of range raises instead of
// answering False.
static ko_obj_t displayio_palette_obj_is_transparent(ko_obj_t self_in, ko_obj_t index) {
    displayio_palette_t *self = palette_of(self_in);
    return ko_obj_new_bool(common_hal_displayio_palette_is_transparent(self, validate_palette_index(self, index)));
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_palette_is_transparent_obj, displayio_palette_obj_is_transparent);

static const ko_rom_map_elem_t displayio_palette_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_dither), KO_ROM_PTR(&displayio_palette_dither_obj)},
    {KO_ROM_QSTR(KO_QSTR_make_transparent), KO_ROM_PTR(&displayio_palette_make_transparent_obj)},
    {KO_ROM_QSTR(KO_QSTR_make_opaque), KO_ROM_PTR(&displayio_palette_make_opaque_obj)},
    {KO_ROM_QSTR(KO_QSTR_is_transparent), KO_ROM_PTR(&displayio_palette_is_transparent_obj)},
};
static KO_DEFINE_CONST_DICT(displayio_palette_locals_dict, displayio_palette_locals_dict_table);

// Iteration goes through palette_subscr and therefore yields colours as integers. The special
// accessors flag is there for the dither property.
KO_DEFINE_CONST_OBJ_TYPE(displayio_palette_type, KO_QSTR_Palette, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         displayio_palette_make_new, unary_op, group_unary_op, subscr, palette_subscr, iter,
                         ko_obj_generic_subscript_getiter, locals_dict, &displayio_palette_locals_dict);
