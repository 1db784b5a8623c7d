// replace_color, fill_region and boundary_fill: many pixels of one bitmap take one value.
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/bitmaptools/checks.h"

// Argument checks for three ways of giving many pixels of a bitmap one value: by old value, by
// rectangle and by connected area from a start pixel. The functions parse, resolve the bitmap,
// test the pixel values against its depth, and then call common_hal to change the pixels.
// Positions are checked after the values, so when both are wrong the value is what gets reported.
static ko_obj_t bitmaptools_obj_replace_color(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_bitmap, ARG_old_color, ARG_new_color };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_old_color, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_new_color, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_bitmap].u_obj, KO_QSTR_bitmap);
    uint32_t old_color = static_cast<uint32_t>(args[ARG_old_color].u_int);
    uint32_t new_color = static_cast<uint32_t>(args[ARG_new_color].u_int);
    // Both values must fit the bitmap's depth. With 4 bits per value 15 passes and 16 is refused,
    // even as the old colour, which no pixel could hold anyway.
    if (!bitmaptools_value_in_range(bitmap, old_color) || !bitmaptools_value_in_range(bitmap, new_color)) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q out of range"), KO_QSTR_color);
    }
    common_hal_bitmaptools_replace_color(bitmap, old_color, new_color);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_replace_color_obj, 0, bitmaptools_obj_replace_color);

static ko_obj_t bitmaptools_obj_fill_region(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // x1, y1, x2 and y2 are read as a block from the address of x1 further down, so they must stay
    // adjacent and in this order.
    enum { ARG_dest_bitmap, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_value };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dest_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_x1, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_y1, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_x2, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_y2, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_value, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
    };
    ko_arg_val_t args[6];
    ko_arg_parse_all(n_args, pos_args, kw_args, 6, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_dest_bitmap].u_obj, KO_QSTR_dest_bitmap);
    uint32_t value = static_cast<uint32_t>(args[ARG_value].u_int);
    if (!bitmaptools_value_in_range(bitmap, value)) {
        ko_raise_ValueError(KO_ERROR_TEXT("out of range of target"));
    }
    // The coordinates are parsed as objects, not ints, because this shared check does the
    // conversion along with the range test.
    bitmaptools_rect_t rect = bitmaptools_validate_coord_range_pair(&args[ARG_x1], bitmap->width, bitmap->height);
    common_hal_bitmaptools_fill_region(bitmap, rect.x1, rect.y1, rect.x2, rect.y2, value);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_fill_region_obj, 0, bitmaptools_obj_fill_region);

// The replaced value that stands for the start pixel's own.
static constexpr uint32_t kStartPixelValue = 2147483647;

// Works out what to replace and where to start, then hands over to the common_hal fill. Leaving
// out replaced_color_value passes the marker kStartPixelValue through unchanged, so the start
// pixel's value is looked up later, not here.
static ko_obj_t bitmaptools_obj_boundary_fill(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x, ARG_y, ARG_fill_color_value, ARG_replaced_color_value };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dest_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_x, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_y, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_fill_color_value, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_replaced_color_value, KO_ARG_INT, {.u_int = static_cast<ko_int_t>(kStartPixelValue)}},
    };
    ko_arg_val_t args[5];
    ko_arg_parse_all(n_args, pos_args, kw_args, 5, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_dest_bitmap].u_obj, KO_QSTR_dest_bitmap);
    uint32_t fill_color_value = static_cast<uint32_t>(args[ARG_fill_color_value].u_int);
    if (!bitmaptools_value_in_range(bitmap, fill_color_value)) {
        ko_raise_ValueError(KO_ERROR_TEXT("value out of range of target"));
    }
    uint32_t replaced_color_value = static_cast<uint32_t>(args[ARG_replaced_color_value].u_int);
    // The marker is let through first because it would fail the range test on a bitmap of 16 bits
    // per value or fewer. On a 32-bit bitmap 2147483647 is still read as the marker, not as a
    // colour.
    if (replaced_color_value != kStartPixelValue && !bitmaptools_value_in_range(bitmap, replaced_color_value)) {
        ko_raise_ValueError(KO_ERROR_TEXT("background value out of range of target"));
    }
    ko_int_t x = args[ARG_x].u_int;
    ko_int_t y = args[ARG_y].u_int;
    // The comparison uses the full ko_int_t, before the casts to int16_t below. On a bitmap 100
    // wide, 99 is the last valid x, and 65536 is refused instead of wrapping round to 0.
    if (x < 0 || x >= bitmap->width || y < 0 || y >= bitmap->height) {
        ko_raise_ValueError(KO_ERROR_TEXT("out of range of target"));
    }
    common_hal_bitmaptools_boundary_fill(bitmap, static_cast<int16_t>(x), static_cast<int16_t>(y), fill_color_value,
                                         replaced_color_value);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_boundary_fill_obj, 0, bitmaptools_obj_boundary_fill);
