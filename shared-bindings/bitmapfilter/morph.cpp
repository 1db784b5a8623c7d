// morph: convolution with a square integer kernel, or a local threshold from it.
#include <cmath>

#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-bindings/bitmapfilter/checks.h"
#include "shared-bindings/bitmaptools/checks.h"
#include "shared-module/bitmaptools/temp.h"

// Reads a sequence of weights into an array of 32-bit integers, works out a multiplier and passes
// both to the filter with the threshold settings. get_m takes mul when it is given, else the
// reciprocal of the weights' sum, so that nine weights of 1 are scaled by 1/9 and overall
// brightness is kept. A sum of 0 has no reciprocal and gives 1. The array lives in temporary
// storage, which must stay held until the filter has returned.
static ko_float_t get_m(ko_obj_t mul_obj, int64_t sum) {
    if (mul_obj != ko_const_none) {
        return ko_obj_get_float(mul_obj);
    }
    return sum != 0 ? 1.0f / static_cast<ko_float_t>(sum) : 1.0f;
}

static ko_obj_t bitmapfilter_morph(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_bitmap, ARG_weights, ARG_mul, ARG_add, ARG_threshold, ARG_offset, ARG_invert, ARG_mask };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_weights, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_mul, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_add, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_INT(0)}},
        {KO_QSTR_threshold, KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_offset, KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_invert, KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_mask, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[8];
    ko_arg_parse_all(n_args, pos_args, kw_args, 8, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_bitmap].u_obj, KO_QSTR_bitmap);
    displayio_bitmap_t *mask = bitmapfilter_mask_arg(args[ARG_mask].u_obj);
    ko_float_t b = ko_obj_get_float(args[ARG_add].u_obj);
    ko_obj_t weights = args[ARG_weights].u_obj;
    ko_obj_t len = ko_obj_len(weights);
    ko_int_t n_weights;
    // A length that does not come back as a small integer is reported as weights not being a
    // sequence.
    if (!ko_obj_int_small_value(len, &n_weights)) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), KO_QSTR_weights, KO_QSTR_Sequence,
                                 static_cast<qstr>(ko_obj_get_type(weights)->name));
    }
    int sq_n_weights = static_cast<int>(std::sqrt(static_cast<ko_float_t>(n_weights)));
    // The root is truncated, so squaring it again exposes lengths that are not squares: 10 gives
    // 3, and 9 is not 10. An even side is refused because the kernel needs a centre: 16 gives 4.
    // An empty sequence gives 0, which is even, and is refused as well.
    if (sq_n_weights % 2 == 0 || sq_n_weights * sq_n_weights != n_weights) {
        ko_raise_ValueError(
            KO_ERROR_TEXT("weights must be a sequence with an odd square number of elements (usually 9 or 25)"));
    }
    // One word per weight, held for the call: on the stack while small, else on the heap.
    bitmaptools_temp_t temp;
    int32_t *iweights = static_cast<int32_t *>(bitmaptools_temp_take(&temp, static_cast<size_t>(n_weights) * 4));
    // 64 bits wide because 32-bit weights can add up past int32_t: two of 2000000000 already do.
    int64_t weight_sum = 0;
    for (ko_int_t i = 0; i < n_weights; i++) {
        iweights[i] = ko_obj_get_int(subscr(weights, i));
        weight_sum += iweights[i];
    }
    // Has to follow the loop, as the default multiplier needs the complete sum: 1, 2, 1, 2, 4, 2,
    // 1, 2, 1 adds up to 16 and gives 0.0625.
    ko_float_t m = get_m(args[ARG_mul].u_obj, weight_sum);
    // The filter is given half the side, rounded down, rather than the side itself: 9 weights give
    // 3 and so 1, 25 give 5 and so 2.
    shared_module_bitmapfilter_morph(bitmap, mask, sq_n_weights / 2, iweights, m, b, args[ARG_threshold].u_bool,
                                     args[ARG_offset].u_int, args[ARG_invert].u_bool);
    bitmaptools_temp_release(&temp);
    return args[ARG_bitmap].u_obj;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_morph_obj, 0, bitmapfilter_morph);
