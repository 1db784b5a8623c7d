// blend and blend_precompute: two images combined channel by channel through a 64 x 64 table.
#include "py/objarray.h"
#include "py/runtime.h"
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-bindings/bitmapfilter/checks.h"
#include "shared-bindings/bitmaptools/checks.h"
#include "shared-module/bitmapfilter/__init__.h"

// Gives scripts two entry points: one samples a callable into a 4096-byte table, the other
// combines src1 and src2 into dest through such a table and returns dest. When blend is handed a
// callable, it first calls blend_precompute through its function object, so both kinds of lookup
// reach the filter as a plain byte table. The arguments are checked here, and the pixel work is
// left to shared_module_bitmapfilter_blend.
static ko_obj_t blend_precompute(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_lookup, ARG_table };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_lookup, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_table, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    ko_obj_t table = args[ARG_table].u_obj;
    // 4096 is 64 * 64, one byte per entry. A table passed by the caller is filled in place and
    // returned, so one buffer can serve repeated calls.
    if (table == ko_const_none) {
        table = ko_obj_new_bytearray_of_zeros(4096);
    }
    // Runs before lookup is first called. No pointer is kept from it: the sampling is given the
    // object itself, since the callable may resize the buffer.
    bitmapfilter_writable_table(table);
    shared_module_bitmapfilter_blend_precompute(args[ARG_lookup].u_obj, table);
    return table;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_precompute_obj, 0, blend_precompute);

static ko_obj_t bitmapfilter_blend(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_dest, ARG_src1, ARG_src2, ARG_lookup, ARG_mask };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dest, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_src1, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_src2, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_lookup, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_mask, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[5];
    ko_arg_parse_all(n_args, pos_args, kw_args, 5, allowed_args, args);
    displayio_bitmap_t *dest = bitmaptools_bitmap_arg(args[ARG_dest].u_obj, KO_QSTR_dest);
    displayio_bitmap_t *src1 = bitmaptools_bitmap_arg(args[ARG_src1].u_obj, KO_QSTR_src1);
    displayio_bitmap_t *src2 = bitmaptools_bitmap_arg(args[ARG_src2].u_obj, KO_QSTR_src2);
    ko_obj_t lookup = args[ARG_lookup].u_obj;
    if (ko_obj_is_callable(lookup)) {
        // Only lookup is passed, so table falls back to None and a new bytearray is made for this
        // call. The local then holds that bytearray instead of the callable.
        lookup = ko_call_function_1(KO_OBJ_FROM_PTR(&bitmapfilter_blend_precompute_obj), lookup);
    }
    const uint8_t *table = get_blend_table(lookup, KO_BUFFER_READ);
    if (table == nullptr) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q or %q, not %q"), KO_QSTR_lookup, KO_QSTR_callable,
                                KO_QSTR_ReadableBuffer, static_cast<qstr>(ko_obj_get_type(lookup)->name));
    }
    // The mask is looked at after a callable has been sampled, so a wrong mask raises only once
    // that work is done.
    displayio_bitmap_t *mask = bitmapfilter_mask_arg(args[ARG_mask].u_obj);
    shared_module_bitmapfilter_blend(dest, src1, src2, mask, table);
    return args[ARG_dest].u_obj;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_obj, 0, bitmapfilter_blend);
