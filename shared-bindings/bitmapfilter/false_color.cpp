// false_color: each pixel the palette's colour for its luminance.
#include "py/runtime.h"
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-bindings/bitmapfilter/checks.h"
#include "shared-bindings/bitmaptools/checks.h"
#include "shared-bindings/displayio/Palette.h"

// Checks a bitmap, a palette and an optional mask, then hands the palette's colour array to the
// filter. The bitmap is changed in place, and the same object is returned so that calls can be
// chained. Arguments of the wrong type raise before any pixel is written.
static ko_obj_t bitmapfilter_false_color(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_bitmap, ARG_palette, ARG_mask };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_palette, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_mask, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_bitmap].u_obj, KO_QSTR_bitmap);
    auto *palette = static_cast<displayio_palette_t *>(
        KO_OBJ_TO_PTR(ko_arg_validate_type(args[ARG_palette].u_obj, &displayio_palette_type, KO_QSTR_palette)));
    // The filter receives the bare colours pointer with no length, so the count has to be settled
    // here. A palette of 16 colours is refused.
    ko_arg_validate_length(palette->color_count, 256, KO_QSTR_palette);
    displayio_bitmap_t *mask = bitmapfilter_mask_arg(args[ARG_mask].u_obj);
    shared_module_bitmapfilter_false_color(bitmap, mask, palette->colors);
    return args[ARG_bitmap].u_obj;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_false_color_obj, 0, bitmapfilter_false_color);
