// displayio.Bitmap(): argument checks, pixel access by subscript, the buffer protocol and fill.
#include "shared-bindings/displayio/Bitmap.h"

#include "py/objint.h"
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objslice.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Checks what Python passes to a bitmap, then hands the work to the common_hal_displayio_bitmap
// functions. Methods unwrap self with native_bitmap and then call check_for_deinit before touching
// the pixels; deinit alone skips that check. Pixel values pass through bitmap_value and subscript
// positions are bounded first, so a refused argument leaves the pixels unchanged. The checks work
// from the width, height and depth fixed at construction.
void check_for_deinit(displayio_bitmap_t *self) {
    if (common_hal_displayio_bitmap_deinited(self)) {
        raise_deinited_error();
    }
}

static displayio_bitmap_t *native_bitmap(ko_obj_t obj) {
    return static_cast<displayio_bitmap_t *>(tw_native_obj(obj, &displayio_bitmap_type));
}

static ko_obj_t displayio_bitmap_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 3, 3, false);
    // The upper limit keeps every coordinate within int16_t, the type used for x and y below. Zero
    // is accepted and gives a bitmap without pixels.
    uint32_t width = ko_arg_validate_int_range(ko_obj_get_int(args[0]), 0, 32767, KO_QSTR_width);
    uint32_t height = ko_arg_validate_int_range(ko_obj_get_int(args[1]), 0, 32767, KO_QSTR_height);
    uint32_t value_count = ko_arg_validate_int_range(ko_obj_get_int(args[2]), 1, 65536, KO_QSTR_value_count);
    // Finds the smallest depth of 1, 2, 4, 8 or 16 bits that holds value_count - 1. For 5 values,
    // 4 >> 1 and 4 >> 2 are not zero but 4 >> 4 is, so 4 bits are used; 257 values need 16. The
    // lower limit of 1 on value_count keeps the subtraction from wrapping, and the upper limit of
    // 65536 ends the loop at 16.
    uint32_t bits = 1;
    while (((value_count - 1) >> bits) != 0) {
        bits = bits < 8 ? bits * 2 : bits + 8;
    }
    displayio_bitmap_t *self = ko_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(self, width, height, bits);
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t displayio_bitmap_obj_get_height(ko_obj_t self_in) {
    displayio_bitmap_t *self = native_bitmap(self_in);
    check_for_deinit(self);
    return ko_obj_new_small_int(common_hal_displayio_bitmap_get_height(self));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_get_height_obj, displayio_bitmap_obj_get_height);
// Built from a getter alone, like width and bits_per_value: the size and depth have no setter.
static TW_DEFINE_PROPERTY_GET(displayio_bitmap_height_obj, displayio_bitmap_get_height_obj);

static ko_obj_t displayio_bitmap_obj_get_width(ko_obj_t self_in) {
    displayio_bitmap_t *self = native_bitmap(self_in);
    check_for_deinit(self);
    return ko_obj_new_small_int(common_hal_displayio_bitmap_get_width(self));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_get_width_obj, displayio_bitmap_obj_get_width);
static TW_DEFINE_PROPERTY_GET(displayio_bitmap_width_obj, displayio_bitmap_get_width_obj);

static ko_obj_t displayio_bitmap_obj_get_bits_per_value(ko_obj_t self_in) {
    displayio_bitmap_t *self = native_bitmap(self_in);
    check_for_deinit(self);
    return ko_obj_new_small_int(static_cast<ko_int_t>(common_hal_displayio_bitmap_get_bits_per_value(self)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_get_bits_per_value_obj, displayio_bitmap_obj_get_bits_per_value);
static TW_DEFINE_PROPERTY_GET(displayio_bitmap_bits_per_value_obj, displayio_bitmap_get_bits_per_value_obj);

// A value of the bitmap's depth, checked.
static uint32_t bitmap_value(displayio_bitmap_t *self, ko_obj_t value_obj) {
    ko_int_t value = ko_obj_get_int(value_obj);
    // The limit follows the depth, not the value_count once given: a bitmap made for 5 values has
    // 4 bits and accepts 0 to 15. The 64-bit shift leaves room for depths at which a 32-bit one
    // would overflow.
    int64_t max = (int64_t{1} << common_hal_displayio_bitmap_get_bits_per_value(self)) - 1;
    if (value < 0 || value > max) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be %d-%d"), KO_QSTR_value, 0, static_cast<int>(max));
    }
    return static_cast<uint32_t>(value);
}

static ko_obj_t displayio_bitmap_obj_fill(ko_obj_t self_in, ko_obj_t value_obj) {
    displayio_bitmap_t *self = native_bitmap(self_in);
    check_for_deinit(self);
    // The value is converted and checked before fill is entered, so a bad one raises with no pixel
    // written.
    common_hal_displayio_bitmap_fill(self, bitmap_value(self, value_obj));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_bitmap_fill_obj, displayio_bitmap_obj_fill);

static ko_obj_t displayio_bitmap_obj_dirty(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    displayio_bitmap_t *self = native_bitmap(pos_args[0]);
    check_for_deinit(self);
    enum { ARG_x1, ARG_y1, ARG_x2, ARG_y2 };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_x1, KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_y1, KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_x2, KO_ARG_INT, {.u_int = -1}},
        {KO_QSTR_y2, KO_ARG_INT, {.u_int = -1}},
    };
    ko_arg_val_t args[4];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed_args, args);
    // -1, the default, means the bitmap's full side, so dirty() without arguments marks the area
    // from (0, 0) to (width, height).
    ko_int_t x2 = args[ARG_x2].u_int == -1 ? self->width : args[ARG_x2].u_int;
    ko_int_t y2 = args[ARG_y2].u_int == -1 ? self->height : args[ARG_y2].u_int;
    displayio_area_t area = {static_cast<int16_t>(args[ARG_x1].u_int), static_cast<int16_t>(args[ARG_y1].u_int),
                             static_cast<int16_t>(x2), static_cast<int16_t>(y2), nullptr};
    displayio_bitmap_set_dirty_area(self, &area);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(displayio_bitmap_dirty_obj, 1, displayio_bitmap_obj_dirty);

static ko_obj_t displayio_bitmap_obj_deinit(ko_obj_t self_in) {
    displayio_bitmap_t *self = native_bitmap(self_in);
    // A bitmap that does not own its storage is left as it is, and the call still returns None
    // without an error.
    if (displayio_bitmap_owns_storage(self)) {
        common_hal_displayio_bitmap_deinit(self);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_deinit_obj, displayio_bitmap_obj_deinit);

// One coordinate of a (x, y) index, checked against its side.
static int16_t coordinate(ko_obj_t obj, uint16_t side, qstr name) {
    ko_int_t v = ko_obj_get_int(obj);
    // Compared at full integer width before the narrowing below, so 65536 is refused rather than
    // wrapping to 0. A side of 0 refuses every coordinate.
    if (v < 0 || v >= side) {
        ko_raise_IndexError_varg(KO_ERROR_TEXT("%q must be %d-%d"), name, 0, side - 1);
    }
    return static_cast<int16_t>(v);
}

// One function serves all subscript forms, told apart by value_obj: KO_OBJ_NULL for del,
// KO_OBJ_SENTINEL for a read, anything else is the value to store.
static ko_obj_t bitmap_subscr(ko_obj_t self_in, ko_obj_t index_obj, ko_obj_t value_obj) {
    if (value_obj == KO_OBJ_NULL) {
        ko_raise_AttributeError(KO_ERROR_TEXT("Cannot delete values"));
    }
    displayio_bitmap_t *self = native_bitmap(self_in);
    check_for_deinit(self);
    if (ko_obj_is_exact_type(index_obj, &ko_type_slice)) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("Slices not supported"));
    }
    int16_t x, y;
    ko_int_t i;
    if (ko_obj_int_position_value(index_obj, &i)) {
        // With sides of at most 32767, as the constructor demands, the product is at most
        // 1073676289 and fits in int32_t.
        int32_t n = static_cast<int32_t>(self->width) * self->height;
        // Also guards the division below: a bitmap of width 0 has n = 0, so every index raises
        // before it could divide by zero.
        if (i < 0 || i >= n) {
            ko_raise_IndexError_varg(KO_ERROR_TEXT("%q must be %d-%d"), KO_QSTR_index, 0, n - 1);
        }
        // A flat index counts row by row: with width 10, index 23 is x = 3, y = 2.
        x = static_cast<int16_t>(i % self->width);
        y = static_cast<int16_t>(i / self->width);
    } else {
        ko_obj_t items[2];
        // An index that is not an integer must be a sequence of exactly two items, x first.
        ko_obj_get_items_fixed_n(index_obj, 2, items);
        x = coordinate(items[0], self->width, KO_QSTR_x);
        y = coordinate(items[1], self->height, KO_QSTR_y);
    }
    if (value_obj == KO_OBJ_SENTINEL) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(common_hal_displayio_bitmap_get_pixel(self, x, y)));
    }
    // The value is checked after the index, so when both are wrong the index error is the one
    // raised.
    common_hal_displayio_bitmap_set_pixel(self, x, y, bitmap_value(self, value_obj));
    return ko_const_none;
}

// A deinited bitmap raises here instead of returning an error code; for a live one the port
// function answers the request, including whether the flags are acceptable.
static ko_int_t bitmap_get_buffer(ko_obj_t self_in, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    displayio_bitmap_t *self = native_bitmap(self_in);
    check_for_deinit(self);
    return common_hal_displayio_bitmap_get_buffer(self, bufinfo, flags);
}

static const ko_rom_map_elem_t displayio_bitmap_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_height), KO_ROM_PTR(&displayio_bitmap_height_obj)},
    {KO_ROM_QSTR(KO_QSTR_width), KO_ROM_PTR(&displayio_bitmap_width_obj)},
    {KO_ROM_QSTR(KO_QSTR_bits_per_value), KO_ROM_PTR(&displayio_bitmap_bits_per_value_obj)},
    {KO_ROM_QSTR(KO_QSTR_fill), KO_ROM_PTR(&displayio_bitmap_fill_obj)},
    {KO_ROM_QSTR(KO_QSTR_dirty), KO_ROM_PTR(&displayio_bitmap_dirty_obj)},
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&displayio_bitmap_deinit_obj)},
};
static KO_DEFINE_CONST_DICT(displayio_bitmap_locals_dict, displayio_bitmap_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(displayio_bitmap_type, KO_QSTR_Bitmap, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         displayio_bitmap_make_new, subscr, bitmap_subscr, buffer, bitmap_get_buffer, locals_dict,
                         &displayio_bitmap_locals_dict);
