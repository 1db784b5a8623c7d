// dither and the DitherAlgorithm enumeration: error diffusion into a two-level bitmap.
#include "py/enum.h"
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/bitmaptools/checks.h"
#include "shared-bindings/displayio/ColorConverter.h"

// Exposes the choice of dithering algorithm to Python as an enumeration and checks the arguments
// of a dither run. The enum objects are defined first, since the locals table and the default
// argument of dither take their addresses. The function turns the algorithm and colour space
// objects into C enum values, compares the two bitmaps with each other and with that colour space,
// and leaves the diffusion to common_hal_bitmaptools_dither.
TW_MAKE_ENUM_VALUE(bitmaptools_dither_algorithm_type, dither_algorithm_Atkinson_obj, DITHER_ALGORITHM_ATKINSON,
                   KO_QSTR_Atkinson);
TW_MAKE_ENUM_VALUE(bitmaptools_dither_algorithm_type, dither_algorithm_FloydStenberg_obj,
                   DITHER_ALGORITHM_FLOYD_STENBERG, KO_QSTR_FloydStenberg);

static const ko_rom_map_elem_t bitmaptools_dither_algorithm_locals_table[] = {
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_Atkinson, dither_algorithm_Atkinson_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_FloydStenberg, dither_algorithm_FloydStenberg_obj),
};
TW_MAKE_ENUM_TYPE(bitmaptools_dither_algorithm, KO_QSTR_bitmaptools, KO_QSTR_DitherAlgorithm);

static ko_obj_t bitmaptools_dither(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_source_bitmap, ARG_source_colorspace, ARG_algorithm };
    // The default algorithm is a pointer to the Atkinson enum object, so a default and a passed
    // value go through the same tw_enum_value conversion below.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dest_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_source_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_source_colorspace, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_algorithm, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_PTR(&dither_algorithm_Atkinson_obj)}},
    };
    ko_arg_val_t args[4];
    ko_arg_parse_all(n_args, pos_args, kw_args, 4, allowed_args, args);
    displayio_bitmap_t *source = bitmaptools_bitmap_arg(args[ARG_source_bitmap].u_obj, KO_QSTR_source_bitmap);
    displayio_bitmap_t *dest = bitmaptools_bitmap_arg(args[ARG_dest_bitmap].u_obj, KO_QSTR_dest_bitmap);
    auto algorithm = static_cast<bitmaptools_dither_algorithm_t>(
        tw_enum_value(&bitmaptools_dither_algorithm_type, args[ARG_algorithm].u_obj, KO_QSTR_algorithm));
    auto colorspace = static_cast<displayio_colorspace_t>(
        tw_enum_value(&displayio_colorspace_type, args[ARG_source_colorspace].u_obj, KO_QSTR_source_colorspace));
    // Source and destination share one size, so no offsets or clip rectangle are needed in the
    // call.
    if (source->width != dest->width || source->height != dest->height) {
        ko_raise_TypeError(KO_ERROR_TEXT("bitmap sizes must match"));
    }
    if (dest->bits_per_value != 16 && dest->bits_per_value != 1) {
        ko_raise_TypeError(KO_ERROR_TEXT("dest_bitmap must have 1 or 16 bits per value"));
    }
    // A depth of 0 marks a colour space that dither does not take. It has to be caught before the
    // comparison below, whose message assumes the depth is 16 or 8.
    int depth = bitmaptools_colorspace_depth(colorspace);
    if (depth == 0) {
        ko_raise_TypeError(KO_ERROR_TEXT("unsupported colorspace for dither"));
    }
    // The source must match the depth exactly: an L8 source with 16 bits per value is refused, as
    // is an 8-bit source declared as a 5-6-5 format.
    if (source->bits_per_value != depth) {
        ko_raise_TypeError(depth == 16 ? KO_ERROR_TEXT("source_bitmap must have value_count of 65536")
                                       : KO_ERROR_TEXT("source_bitmap must have 8 bits per value for L8"));
    }
    common_hal_bitmaptools_dither(dest, source, colorspace, algorithm);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_dither_obj, 0, bitmaptools_dither);
