// alphablend and the BlendMode enumeration: two sources weighted and composited into a third.
#include "py/enum.h"
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/bitmaptools/checks.h"
#include "shared-bindings/displayio/ColorConverter.h"

// Defines the two blend modes as enumeration objects, and the function that validates a blend
// before common_hal_bitmaptools_alphablend does the pixel work. The checks go from the types of
// the arguments to matching sizes, then to the depth the colour space needs and last to the mask,
// and each failure raises before dest is written. Later checks lean on earlier ones, so their
// order matters. The outcome is left in dest, and the script gets None back.
TW_MAKE_ENUM_VALUE(bitmaptools_blendmode_type, bitmaptools_blendmode_Normal_obj, BITMAPTOOLS_BLENDMODE_NORMAL,
                   KO_QSTR_Normal);
TW_MAKE_ENUM_VALUE(bitmaptools_blendmode_type, bitmaptools_blendmode_Screen_obj, BITMAPTOOLS_BLENDMODE_SCREEN,
                   KO_QSTR_Screen);

static const ko_rom_map_elem_t bitmaptools_blendmode_locals_table[] = {
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_Normal, bitmaptools_blendmode_Normal_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_Screen, bitmaptools_blendmode_Screen_obj),
};
TW_MAKE_ENUM_TYPE(bitmaptools_blendmode, KO_QSTR_bitmaptools, KO_QSTR_BlendMode);

static ko_obj_t bitmaptools_alphablend(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum {
        ARG_dest_bitmap,
        ARG_source_bitmap_1,
        ARG_source_bitmap_2,
        ARG_colorspace,
        ARG_factor_1,
        ARG_factor_2,
        ARG_blendmode,
        ARG_skip_source1_index,
        ARG_skip_source2_index,
        ARG_mask
    };
    // The None defaults are markers that are resolved below, while blendmode defaults to a real
    // enumeration object and so passes through the same conversion as one given by the caller. The
    // arguments from blendmode on are accepted by keyword only.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dest_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_source_bitmap_1, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_source_bitmap_2, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_colorspace, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_factor_1, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_factor_2, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_blendmode, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_PTR(&bitmaptools_blendmode_Normal_obj)}},
        {KO_QSTR_skip_source1_index, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_skip_source2_index, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_mask, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[10];
    ko_arg_parse_all(n_args, pos_args, kw_args, 10, allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_bitmap_arg(args[ARG_dest_bitmap].u_obj, KO_QSTR_dest_bitmap);
    displayio_bitmap_t *source1 = bitmaptools_bitmap_arg(args[ARG_source_bitmap_1].u_obj, KO_QSTR_source_bitmap_1);
    displayio_bitmap_t *source2 = bitmaptools_bitmap_arg(args[ARG_source_bitmap_2].u_obj, KO_QSTR_source_bitmap_2);
    // Must be settled before factor2, whose default is computed from it.
    ko_float_t factor1 = args[ARG_factor_1].u_obj == ko_const_none ? 0.5f : ko_obj_get_float(args[ARG_factor_1].u_obj);
    // The default makes the two weights add up to 1: factor_1 of 0.25 alone gives 0.75 here, and
    // with neither given both are 0.5. When only factor_2 is given, factor_1 stays at 0.5 and the
    // sum may differ from 1.
    ko_float_t factor2 =
        args[ARG_factor_2].u_obj == ko_const_none ? 1.0f - factor1 : ko_obj_get_float(args[ARG_factor_2].u_obj);
    auto colorspace = static_cast<displayio_colorspace_t>(
        tw_enum_value(&displayio_colorspace_type, args[ARG_colorspace].u_obj, KO_QSTR_colorspace));
    auto blendmode = static_cast<bitmaptools_blendmode_t>(
        tw_enum_value(&bitmaptools_blendmode_type, args[ARG_blendmode].u_obj, KO_QSTR_blendmode));
    // Comparing both sources with dest also makes them match each other, so a position inside one
    // bitmap is inside all three.
    for (const displayio_bitmap_t *source : {source1, source2}) {
        if (dest->width != source->width || dest->height != source->height ||
            dest->bits_per_value != source->bits_per_value) {
            ko_raise_ValueError(KO_ERROR_TEXT("Bitmap size and bits per value must match"));
        }
    }
    int depth = bitmaptools_colorspace_depth(colorspace);
    // Tested ahead of the depth comparison, so that an unsupported colour space gets its own
    // message instead of one about bits per pixel.
    if (depth == 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("Unsupported colorspace"));
    }
    // Testing dest is enough, since the loop above has already made the sources' depth equal to
    // it. Only 16 and 8 can arrive here, which is why two messages cover the failures.
    if (dest->bits_per_value != depth) {
        ko_raise_ValueError(depth == 16 ? KO_ERROR_TEXT("For RGB colorspaces, input bitmap must have 16 bits per pixel")
                                        : KO_ERROR_TEXT("For L8 colorspace, input bitmap must have 8 bits per pixel"));
    }
    // Each index travels with its flag: 0 with the flag clear skips pixels of value 0, while 0
    // with the flag set skips nothing.
    bool skip_source1_index_none, skip_source2_index_none;
    uint32_t skip_source1_index = bitmaptools_skip_value(args[ARG_skip_source1_index].u_obj, &skip_source1_index_none);
    uint32_t skip_source2_index = bitmaptools_skip_value(args[ARG_skip_source2_index].u_obj, &skip_source2_index_none);
    // Stays null when no mask is given. A mask must have 8 bits per pixel whatever the colour
    // space, so a blend of 16-bit bitmaps still takes an 8-bit mask, of the same width and height
    // as dest.
    displayio_bitmap_t *mask = nullptr;
    if (args[ARG_mask].u_obj != ko_const_none) {
        mask = bitmaptools_bitmap_arg(args[ARG_mask].u_obj, KO_QSTR_mask);
        if (mask->width != dest->width || mask->height != dest->height) {
            ko_raise_ValueError(KO_ERROR_TEXT("Mask bitmap size must match the other bitmaps"));
        }
        if (mask->bits_per_value != 8) {
            ko_raise_ValueError(KO_ERROR_TEXT("Mask bitmap must have 8 bits per pixel"));
        }
    }
    common_hal_bitmaptools_alphablend(dest, source1, source2, colorspace, factor1, factor2, blendmode,
                                      skip_source1_index, skip_source1_index_none, skip_source2_index,
                                      skip_source2_index_none, mask);
    return ko_const_none;
}
// The 0 asks for no positional arguments: the required ones are enforced by their flags during
// parsing, and so may also be given by keyword.
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_alphablend_obj, 0, bitmaptools_alphablend);
