// mix: every pixel an affine function of its own three channels.
#include "py/runtime.h"
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-bindings/bitmapfilter/checks.h"
#include "shared-bindings/bitmaptools/checks.h"

// Turns one of four named-tuple records into a 3 x 4 matrix of weights, stored row by row, and
// passes it to the filter. Each row yields one output channel: its first three entries multiply
// the input channels and its fourth is added. The record's type, compared by identity in
// is_record, decides which entries are filled, and those it does not supply stay 0. Any other
// weights object raises ValueError.
static bool is_record(const ko_obj_type_t *type, const ko_obj_namedtuple_type_t &record) {
    return type == reinterpret_cast<const ko_obj_type_t *>(&record);
}

static ko_obj_t bitmapfilter_mix(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_bitmap, ARG_weights, ARG_mask };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_weights, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_mask, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_bitmap].u_obj, KO_QSTR_bitmap);
    ko_float_t weights[12] = {};
    ko_obj_t w = args[ARG_weights].u_obj;
    const ko_obj_type_t *type = ko_obj_get_type(w);
    // The length is not consulted, so a plain tuple is refused even with the right number of
    // items.
    bool offsets = is_record(type, bitmapfilter_channel_scale_offset_type);
    if (offsets || is_record(type, bitmapfilter_channel_scale_type)) {
        // 0, 5 and 10 are the diagonal of the matrix, so each output channel depends on its own
        // input alone.
        weights[0] = float_subscr(w, 0);
        weights[5] = float_subscr(w, 1);
        weights[10] = float_subscr(w, 2);
        if (offsets) {
            // 3, 7 and 11 are the last entry of each row, the constant added to that channel.
            weights[3] = float_subscr(w, 3);
            weights[7] = float_subscr(w, 4);
            weights[11] = float_subscr(w, 5);
        }
    } else if (is_record(type, bitmapfilter_channel_mixer_type)) {
        for (int i = 0; i < 9; i++) {
            // i / 3 is the row, and adding it steps over the offset entries of the rows before:
            // item 2 goes to 2, item 3 to 4 and item 8 to 10.
            weights[i + i / 3] = float_subscr(w, i);
        }
    } else if (is_record(type, bitmapfilter_channel_mixer_offset_type)) {
        for (int i = 0; i < 12; i++) {
            // The twelve items already follow the matrix layout, offsets included, so the indexes
            // match.
            weights[i] = float_subscr(w, i);
        }
    } else {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("weights must be an object of type %q, %q, %q, or %q, not %q "),
                                 KO_QSTR_ChannelScale, KO_QSTR_ChannelScaleOffset, KO_QSTR_ChannelMixer,
                                 KO_QSTR_ChannelMixerOffset, static_cast<qstr>(type->name));
    }
    displayio_bitmap_t *mask = bitmapfilter_mask_arg(args[ARG_mask].u_obj);
    shared_module_bitmapfilter_mix(bitmap, mask, weights);
    return args[ARG_bitmap].u_obj;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_mix_obj, 0, bitmapfilter_mix);
