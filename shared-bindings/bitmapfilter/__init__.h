// bitmapfilter: per-pixel filters of 16-bit RGB565 bitmaps, in place.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objnamedtuple.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"

extern const ko_obj_namedtuple_type_t bitmapfilter_channel_scale_type;
extern const ko_obj_namedtuple_type_t bitmapfilter_channel_scale_offset_type;
extern const ko_obj_namedtuple_type_t bitmapfilter_channel_mixer_type;
extern const ko_obj_namedtuple_type_t bitmapfilter_channel_mixer_offset_type;

struct bitmapfilter_lookup_table_t {
    uint8_t r[32];
    uint8_t g[64];
    uint8_t b[32];
};

// mask is null for none throughout.
void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, int ksize,
                                      const int32_t *krn, ko_float_t m, ko_float_t b, bool threshold, int32_t offset,
                                      bool invert);
void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const ko_float_t weights[12]);
void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, ko_float_t threshold);
void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                       const bitmapfilter_lookup_table_t *table);
void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                            const _displayio_color_t *palette);
// Samples fun into the 4096-byte table that table_obj holds, taking its buffer anew before every
// entry: fun may resize or release it, which raises the TypeError naming "table".
void shared_module_bitmapfilter_blend_precompute(ko_obj_t fun, ko_obj_t table_obj);
void shared_module_bitmapfilter_blend(displayio_bitmap_t *bitmap, displayio_bitmap_t *src1, displayio_bitmap_t *src2,
                                      displayio_bitmap_t *mask, const uint8_t *lookup);
