// The bitmapfilter module and its four channel records.
#include "shared-bindings/bitmapfilter/__init__.h"

#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/bitmapfilter/checks.h"
#include "shared-bindings/bitmaptools/checks.h"

// Publishes the bitmap filter functions and the named tuple types that carry their channel
// weights, and holds small helpers for reading script arguments. The mask helper turns None into a
// null bitmap and checks anything else as a bitmap; the subscript helpers read one element by
// index, as an object or as a float. Because elements are read by index, the field order of each
// tuple type is part of its meaning.
displayio_bitmap_t *bitmapfilter_mask_arg(ko_obj_t mask) {
    return mask == ko_const_none ? nullptr : bitmaptools_bitmap_arg(mask, KO_QSTR_mask);
}

// KO_OBJ_SENTINEL asks for a load rather than a store or a delete. An index past the end raises,
// as it does in a script.
ko_obj_t subscr(ko_obj_t o, int i) {
    return ko_obj_subscr(o, ko_obj_new_small_int(i), KO_OBJ_SENTINEL);
}

// Integers are converted too, so a weight of 1 reads as 1.0; an element that is not a number
// raises.
ko_float_t float_subscr(ko_obj_t o, int i) {
    return ko_obj_get_float(subscr(o, i));
}

KO_DEFINE_CONST_NAMEDTUPLE_TYPE(bitmapfilter_channel_scale_type, KO_QSTR_ChannelScale, KO_QSTR_r, KO_QSTR_g, KO_QSTR_b);
// The three scales come first and the three offsets after them, so r is at index 0 and r_add at 3.
KO_DEFINE_CONST_NAMEDTUPLE_TYPE(bitmapfilter_channel_scale_offset_type, KO_QSTR_ChannelScaleOffset, KO_QSTR_r,
                                KO_QSTR_g, KO_QSTR_b, KO_QSTR_r_add, KO_QSTR_g_add, KO_QSTR_b_add);
// Nine weights in rows of three: rr, rg and rb are at 0 to 2, gr starts the second row at 3 and br
// the third at 6.
KO_DEFINE_CONST_NAMEDTUPLE_TYPE(bitmapfilter_channel_mixer_type, KO_QSTR_ChannelMixer, KO_QSTR_rr, KO_QSTR_rg,
                                KO_QSTR_rb, KO_QSTR_gr, KO_QSTR_gg, KO_QSTR_gb, KO_QSTR_br, KO_QSTR_bg, KO_QSTR_bb);
// Here each row ends with its offset, so the rows are four long and the offsets sit at 3, 7 and
// 11. An index from the type above does not carry over: gr is at 3 there and at 4 here.
KO_DEFINE_CONST_NAMEDTUPLE_TYPE(bitmapfilter_channel_mixer_offset_type, KO_QSTR_ChannelMixerOffset, KO_QSTR_rr,
                                KO_QSTR_rg, KO_QSTR_rb, KO_QSTR_r_add, KO_QSTR_gr, KO_QSTR_gg, KO_QSTR_gb,
                                KO_QSTR_g_add, KO_QSTR_br, KO_QSTR_bg, KO_QSTR_bb, KO_QSTR_b_add);

static const ko_rom_map_elem_t bitmapfilter_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_bitmapfilter)},
    {KO_ROM_QSTR(KO_QSTR_morph), KO_ROM_PTR(&bitmapfilter_morph_obj)},
    {KO_ROM_QSTR(KO_QSTR_mix), KO_ROM_PTR(&bitmapfilter_mix_obj)},
    {KO_ROM_QSTR(KO_QSTR_solarize), KO_ROM_PTR(&bitmapfilter_solarize_obj)},
    {KO_ROM_QSTR(KO_QSTR_false_color), KO_ROM_PTR(&bitmapfilter_false_color_obj)},
    {KO_ROM_QSTR(KO_QSTR_lookup), KO_ROM_PTR(&bitmapfilter_lookup_obj)},
    {KO_ROM_QSTR(KO_QSTR_ChannelScale), KO_ROM_PTR(&bitmapfilter_channel_scale_type)},
    {KO_ROM_QSTR(KO_QSTR_ChannelScaleOffset), KO_ROM_PTR(&bitmapfilter_channel_scale_offset_type)},
    {KO_ROM_QSTR(KO_QSTR_ChannelMixer), KO_ROM_PTR(&bitmapfilter_channel_mixer_type)},
    {KO_ROM_QSTR(KO_QSTR_ChannelMixerOffset), KO_ROM_PTR(&bitmapfilter_channel_mixer_offset_type)},
    {KO_ROM_QSTR(KO_QSTR_blend), KO_ROM_PTR(&bitmapfilter_blend_obj)},
    {KO_ROM_QSTR(KO_QSTR_blend_precompute), KO_ROM_PTR(&bitmapfilter_blend_precompute_obj)},
};
static KO_DEFINE_CONST_DICT(bitmapfilter_module_globals, bitmapfilter_module_globals_table);

extern const ko_obj_module_t bitmapfilter_module = {{&ko_type_module},
                                                    const_cast<ko_obj_dict_t *>(&bitmapfilter_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_bitmapfilter, bitmapfilter_module);
