// rotozoom: a source bitmap drawn turned and scaled into a destination, within clip rectangles.
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/bitmaptools/checks.h"

// None gives the default; any int its low 16 bits, unchecked.
static int16_t validate_point(ko_obj_t point, int16_t default_value) {
    if (point == ko_const_none) {
        return default_value;
    }
    // The narrowing wraps: 65537 becomes 1. A value that is not a number raises in ko_obj_get_int.
    return static_cast<int16_t>(ko_obj_get_int(point));
}

// Reads one clip corner into *x and *y. None stores both defaults; anything else must supply
// exactly two items that convert to ints. The results are neither ordered nor limited here, which
// is left to validate_clip_region.
static void extract_tuple(ko_obj_t xy_tuple, int16_t *x, int16_t *y, int16_t x_default, int16_t y_default) {
    if (xy_tuple == ko_const_none) {
        *x = x_default;
        *y = y_default;
        return;
    }
    // Refuses values that are not heap or ROM objects, such as small ints, with a message about
    // the clip point before the items are asked for.
    if (!ko_obj_is_obj(xy_tuple)) {
        ko_raise_ValueError(KO_ERROR_TEXT("clip point must be (x,y) tuple"));
    }
    ko_obj_t items[2];
    // Raises unless there are exactly two items, so items[0] and items[1] are both set when it
    // returns.
    ko_obj_get_items_fixed_n(xy_tuple, 2, items);
    *x = static_cast<int16_t>(ko_obj_get_int(items[0]));
    *y = static_cast<int16_t>(ko_obj_get_int(items[1]));
}

// The limit itself is a valid result, because a clip's far corner defaults to the full width and
// height. With a limit of 64, -5 gives 0, 64 stays 64 and 70 gives 64.
static int16_t clamp16(int16_t v, int16_t limit) {
    return v < 0 ? 0 : v > limit ? limit : v;
}

// Afterwards 0 <= clip0 <= clip1 <= the bitmap's size on each axis.
static void validate_clip_region(displayio_bitmap_t *bitmap, ko_obj_t clip0_tuple, int16_t *clip0_x, int16_t *clip0_y,
                                 ko_obj_t clip1_tuple, int16_t *clip1_x, int16_t *clip1_y) {
    int16_t width = static_cast<int16_t>(bitmap->width);
    int16_t height = static_cast<int16_t>(bitmap->height);
    // With both corners left at None the clip covers the whole bitmap, from (0, 0) to (width,
    // height).
    extract_tuple(clip0_tuple, clip0_x, clip0_y, 0, 0);
    extract_tuple(clip1_tuple, clip1_x, clip1_y, width, height);
    // The axes are ordered separately, so any two opposite corners describe the same rectangle:
    // (50, 10) and (20, 40) become (20, 10) and (50, 40).
    if (*clip0_x > *clip1_x) {
        int16_t t = *clip0_x;
        *clip0_x = *clip1_x;
        *clip1_x = t;
    }
    // Clamping comes after the swaps and cannot undo the order, since both ends of an axis share
    // the same limits. A clip wholly outside shrinks to nothing: 70 and 90 on a bitmap 64 wide
    // both end up as 64.
    if (*clip0_y > *clip1_y) {
        int16_t t = *clip0_y;
        *clip0_y = *clip1_y;
        *clip1_y = t;
    }
    *clip0_x = clamp16(*clip0_x, width);
    *clip0_y = clamp16(*clip0_y, height);
    *clip1_x = clamp16(*clip1_x, width);
    *clip1_y = clamp16(*clip1_y, height);
}

// Fills in defaults for whatever the caller left out, orders and limits both clip rectangles, and
// passes plain numbers to common_hal_bitmaptools_rotozoom, which draws. With the two bitmaps
// alone, the source is placed centre on centre, unturned and at its own size.
static ko_obj_t bitmaptools_obj_rotozoom(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // Positions here must follow allowed_args, as they index args. Past the two bitmaps the
    // arguments are keyword-only, so callers do not depend on the order of the rest.
    enum {
        ARG_dest_bitmap,
        ARG_source_bitmap,
        ARG_ox,
        ARG_oy,
        ARG_dest_clip0,
        ARG_dest_clip1,
        ARG_px,
        ARG_py,
        ARG_source_clip0,
        ARG_source_clip1,
        ARG_angle,
        ARG_scale,
        ARG_skip_index
    };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dest_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_source_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_ox, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_oy, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_dest_clip0, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_dest_clip1, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_px, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_py, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_source_clip0, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_source_clip1, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_angle, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_scale, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_skip_index, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[13];
    ko_arg_parse_all(n_args, pos_args, kw_args, 13, allowed_args, args);
    displayio_bitmap_t *destination = bitmaptools_bitmap_arg(args[ARG_dest_bitmap].u_obj, KO_QSTR_dest_bitmap);
    displayio_bitmap_t *source = bitmaptools_bitmap_arg(args[ARG_source_bitmap].u_obj, KO_QSTR_source_bitmap);
    // The destination needs at least as many bits per value as the source, or copied values would
    // not fit.
    if (destination->bits_per_value < source->bits_per_value) {
        ko_raise_ValueError(KO_ERROR_TEXT("source palette too large"));
    }
    // ox and oy default to the middle of the destination, px and py to the middle of the source.
    // The division rounds down, so a width of 65 gives 32.
    int16_t ox = validate_point(args[ARG_ox].u_obj, static_cast<int16_t>(destination->width / 2));
    int16_t oy = validate_point(args[ARG_oy].u_obj, static_cast<int16_t>(destination->height / 2));
    int16_t px = validate_point(args[ARG_px].u_obj, static_cast<int16_t>(source->width / 2));
    int16_t py = validate_point(args[ARG_py].u_obj, static_cast<int16_t>(source->height / 2));
    int16_t dest_clip0_x, dest_clip0_y, dest_clip1_x, dest_clip1_y;
    validate_clip_region(destination, args[ARG_dest_clip0].u_obj, &dest_clip0_x, &dest_clip0_y,
                         args[ARG_dest_clip1].u_obj, &dest_clip1_x, &dest_clip1_y);
    int16_t source_clip0_x, source_clip0_y, source_clip1_x, source_clip1_y;
    validate_clip_region(source, args[ARG_source_clip0].u_obj, &source_clip0_x, &source_clip0_y,
                         args[ARG_source_clip1].u_obj, &source_clip1_x, &source_clip1_y);
    ko_float_t angle = args[ARG_angle].u_obj == ko_const_none ? 0.0f : ko_obj_get_float(args[ARG_angle].u_obj);
    ko_float_t scale = args[ARG_scale].u_obj == ko_const_none ? 1.0f : ko_obj_get_float(args[ARG_scale].u_obj);
    // A negative scale is replaced, not refused: -0.5 is drawn as 1.0.
    if (scale < 0.0f) {
        scale = 1.0f;
    }
    bool skip_index_none;
    uint32_t skip_index = bitmaptools_skip_value(args[ARG_skip_index].u_obj, &skip_index_none);
    // The destination's point and clip come first, then the source with its own. Most of these
    // parameters are int16_t values in a row, so a swapped pair would still compile.
    common_hal_bitmaptools_rotozoom(destination, ox, oy, dest_clip0_x, dest_clip0_y, dest_clip1_x, dest_clip1_y, source,
                                    px, py, source_clip0_x, source_clip0_y, source_clip1_x, source_clip1_y, angle,
                                    scale, skip_index, skip_index_none);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_rotozoom_obj, 0, bitmaptools_obj_rotozoom);
