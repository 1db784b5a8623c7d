// lookup: each channel remapped through a function of the program's, sampled into a table.
#include <cmath>

#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-bindings/bitmapfilter/checks.h"
#include "shared-bindings/bitmaptools/checks.h"

// maxval * func(i / maxval) to the nearest integer; not a number or past 32 bits gives INT32_MIN.
static int32_t scaled_lut(int maxval, ko_obj_t func, int i) {
    // x runs from 0.0 to 1.0 inclusive: with maxval 31, i = 0 gives 0.0 and i = 31 gives 1.0.
    // Without the casts this would be an integer division, giving 0 for every i below maxval.
    ko_float_t x = static_cast<ko_float_t>(i) / static_cast<ko_float_t>(maxval);
    ko_float_t result = ko_obj_get_float(ko_call_function_1(func, ko_obj_new_float(x)));
    ko_float_t rounded = std::round(static_cast<ko_float_t>(maxval) * result);
    // Written as a negated range test so that a NaN, which fails both comparisons, takes this
    // branch too. The upper bound is exclusive because 2147483648 is one past INT32_MAX, and
    // converting it to int32_t would be undefined.
    if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(rounded);
}

static ko_obj_t bitmapfilter_lookup(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_bitmap, ARG_lookup, ARG_mask };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_lookup, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_mask, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_bitmap].u_obj, KO_QSTR_bitmap);
    ko_obj_t lookup = args[ARG_lookup].u_obj;
    // A single callable serves all three channels unless a tuple of three replaces it.
    ko_obj_t lookup_r = lookup, lookup_g = lookup, lookup_b = lookup;
    if (ko_obj_is_tuple_compatible(lookup)) {
        size_t len;
        ko_obj_t *items;
        ko_obj_tuple_get(lookup, &len, &items);
        ko_arg_validate_length(len, 3, KO_QSTR_lookup);
        lookup_r = items[0];
        lookup_g = items[1];
        lookup_b = items[2];
    }
    bitmapfilter_lookup_table_t table;
    for (int i = 0; i < 32; i++) {
        // For a function returning 1 - x, level 10 becomes 31 * (1 - 10/31) = 21.
        table.r[i] = static_cast<uint8_t>(scaled_lut(31, lookup_r, i));
        // Red and blue both have 32 levels, so when they share one function the red sample is
        // reused and the function is not called twice per level.
        table.b[i] = lookup_b == lookup_r ? table.r[i] : static_cast<uint8_t>(scaled_lut(31, lookup_b, i));
    }
    // Green needs its own loop because it has 64 levels: even a shared function is sampled at
    // other points, i / 63 instead of i / 31.
    for (int i = 0; i < 64; i++) {
        table.g[i] = static_cast<uint8_t>(scaled_lut(63, lookup_g, i));
    }
    displayio_bitmap_t *mask = bitmapfilter_mask_arg(args[ARG_mask].u_obj);
    shared_module_bitmapfilter_lookup(bitmap, mask, &table);
    return args[ARG_bitmap].u_obj;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_lookup_obj, 0, bitmapfilter_lookup);
