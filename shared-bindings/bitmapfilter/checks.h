// What the bindings of bitmapfilter share among themselves.
#pragma once

#include "py/argcheck.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "shared-module/displayio/Bitmap.h"

// null for None, else exactly a Bitmap (TypeError naming "mask").
displayio_bitmap_t *bitmapfilter_mask_arg(ko_obj_t mask);
// Item i of o by subscript, and its float value.
ko_obj_t subscr(ko_obj_t o, int i);
ko_float_t float_subscr(ko_obj_t o, int i);

KO_DECLARE_CONST_FUN_OBJ_KW(bitmapfilter_morph_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmapfilter_mix_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmapfilter_solarize_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmapfilter_false_color_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmapfilter_lookup_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmapfilter_blend_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmapfilter_blend_precompute_obj);
