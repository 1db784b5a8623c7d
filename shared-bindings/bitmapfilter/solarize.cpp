// solarize: the luminance above a threshold reflected about it.
#include "py/runtime.h"
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-bindings/bitmapfilter/checks.h"
#include "shared-bindings/bitmaptools/checks.h"

// Reads a bitmap, an optional threshold and an optional mask, has the filter change the bitmap in
// place and returns that same object. The arguments are converted and checked before the filter
// starts.
static ko_obj_t bitmapfilter_solarize(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_bitmap, ARG_threshold, ARG_mask };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_threshold, KO_ARG_OBJ, {.u_rom_obj = nullptr}},
        {KO_QSTR_mask, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    // The default is a null object rather than None, so an omitted threshold, which becomes 0.5,
    // can be told from an explicit None, which goes through the float conversion like any other
    // value.
    ko_float_t threshold =
        args[ARG_threshold].u_obj == KO_OBJ_NULL ? 0.5f : ko_obj_get_float(args[ARG_threshold].u_obj);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_bitmap].u_obj, KO_QSTR_bitmap);
    displayio_bitmap_t *mask = bitmapfilter_mask_arg(args[ARG_mask].u_obj);
    shared_module_bitmapfilter_solarize(bitmap, mask, threshold);
    return args[ARG_bitmap].u_obj;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_solarize_obj, 0, bitmapfilter_solarize);
