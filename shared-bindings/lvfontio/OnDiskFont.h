// lvfontio.OnDiskFont: the type record and the font's operations.
#pragma once

#include <cstdint>

#include "shared-module/lvfontio/OnDiskFont.h"

extern const ko_obj_type_t lvfontio_ondiskfont_type;

// Builds the font in a record whose base is set. Collected-heap mode raises on failure; outer-heap
// mode (for the console terminal) never raises and leaves a failed font deinitialised.
void common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *file_path, uint16_t max_glyphs,
                                              bool use_gc_allocator);
void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self);
// The finaliser's part of deinit: the file is closed and its lock entry given back, while the
// cache Bitmap, which a program may still show, is left as it is.
void lvfontio_ondiskfont_close_file(lvfontio_ondiskfont_t *self);
bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self);
displayio_bitmap_t *common_hal_lvfontio_ondiskfont_get_bitmap(const lvfontio_ondiskfont_t *self);
void common_hal_lvfontio_ondiskfont_get_dimensions(const lvfontio_ondiskfont_t *self, uint16_t *width,
                                                   uint16_t *height);
ko_obj_t common_hal_lvfontio_ondiskfont_get_bounding_box(const lvfontio_ondiskfont_t *self);
// The slot (tile index) of the code point's glyph with one more reference, or -1.
int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint,
                                                   bool *is_full_width);
void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot);
