// draw_line, draw_polygon and draw_circle: one-pixel outlines in one value.
#include "py/binary.h"
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/bitmaptools/checks.h"

// Argument checks for drawing lines, polygons and circles, with the drawing itself done in
// common_hal. The three entry points follow one path: parse, resolve the destination bitmap, test
// the value against its depth through the shared check, then draw. The polygon also compares its
// two coordinate buffers, and the circle tests its centre and radius. A refused argument raises
// before any pixel changes.
static void check_value(const displayio_bitmap_t *bitmap, ko_int_t value) {
    // The cast makes a negative value large: -1 becomes 4294967295, which fits a bitmap of 32 bits
    // per value and is refused at lower depths.
    if (!bitmaptools_value_in_range(bitmap, static_cast<uint32_t>(value))) {
        ko_raise_ValueError(KO_ERROR_TEXT("out of range of target"));
    }
}

static ko_obj_t bitmaptools_obj_draw_line(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_value };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dest_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_x1, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_y1, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_x2, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_y2, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_value, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
    };
    ko_arg_val_t args[6];
    ko_arg_parse_all(n_args, pos_args, kw_args, 6, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_dest_bitmap].u_obj, KO_QSTR_dest_bitmap);
    check_value(bitmap, args[ARG_value].u_int);
    // Nothing here compares the end points with the bitmap's size, so they may lie outside it when
    // they reach the drawing routine.
    common_hal_bitmaptools_draw_line(bitmap, static_cast<int16_t>(args[ARG_x1].u_int),
                                     static_cast<int16_t>(args[ARG_y1].u_int), static_cast<int16_t>(args[ARG_x2].u_int),
                                     static_cast<int16_t>(args[ARG_y2].u_int),
                                     static_cast<uint32_t>(args[ARG_value].u_int));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_line_obj, 0, bitmaptools_obj_draw_line);

static ko_obj_t bitmaptools_obj_draw_polygon(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // args is indexed by these names, so a new argument has to go in at the same place here and in
    // allowed_args, and the array size has to grow with it.
    enum { ARG_dest_bitmap, ARG_xs, ARG_ys, ARG_value, ARG_close };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dest_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_xs, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_ys, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_value, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_close, KO_ARG_BOOL, {.u_bool = true}},
    };
    ko_arg_val_t args[5];
    ko_arg_parse_all(n_args, pos_args, kw_args, 5, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_dest_bitmap].u_obj, KO_QSTR_dest_bitmap);
    ko_buffer_info_t xs, ys;
    ko_get_buffer_raise(args[ARG_xs].u_obj, &xs, KO_BUFFER_READ);
    ko_get_buffer_raise(args[ARG_ys].u_obj, &ys, KO_BUFFER_READ);
    size_t x_size = ko_binary_get_size('@', static_cast<char>(xs.typecode), nullptr);
    size_t y_size = ko_binary_get_size('@', static_cast<char>(ys.typecode), nullptr);
    // One element size is passed on for both arrays, so the widths must agree. The typecodes
    // themselves are not compared.
    if (x_size != y_size) {
        ko_raise_ValueError(KO_ERROR_TEXT("Coordinate arrays types have different sizes"));
    }
    // The length is in bytes and becomes a count of points: 6 bytes of 2-byte elements are 3
    // points. Two empty arrays pass with a count of 0.
    size_t points_len = xs.len / x_size;
    if (points_len != ys.len / y_size) {
        ko_raise_ValueError(KO_ERROR_TEXT("Coordinate arrays have different lengths"));
    }
    check_value(bitmap, args[ARG_value].u_int);
    // The coordinates go on as raw buffers, so x_size is what tells the drawing routine how wide
    // one element is. close is true unless the caller turns it off.
    common_hal_bitmaptools_draw_polygon(bitmap, xs.buf, ys.buf, points_len, x_size,
                                        static_cast<uint32_t>(args[ARG_value].u_int), args[ARG_close].u_bool);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_polygon_obj, 0, bitmaptools_obj_draw_polygon);

static ko_obj_t bitmaptools_obj_draw_circle(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x, ARG_y, ARG_radius, ARG_value };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dest_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_x, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_y, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_radius, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_value, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
    };
    ko_arg_val_t args[5];
    ko_arg_parse_all(n_args, pos_args, kw_args, 5, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_dest_bitmap].u_obj, KO_QSTR_dest_bitmap);
    check_value(bitmap, args[ARG_value].u_int);
    int16_t x = static_cast<int16_t>(args[ARG_x].u_int);
    int16_t y = static_cast<int16_t>(args[ARG_y].u_int);
    int16_t radius = static_cast<int16_t>(args[ARG_radius].u_int);
    // The centre is held to the bitmap's size, but the radius has just a lower limit. An outline
    // can therefore run past the edges: a centre at x = 0 with radius 5 reaches x = -5.
    ko_arg_validate_int_range(x, 0, bitmap->width, KO_QSTR_x);
    ko_arg_validate_int_range(y, 0, bitmap->height, KO_QSTR_y);
    ko_arg_validate_int_min(radius, 0, KO_QSTR_radius);
    common_hal_bitmaptools_draw_circle(bitmap, x, y, radius, static_cast<uint32_t>(args[ARG_value].u_int));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_circle_obj, 0, bitmaptools_obj_draw_circle);
