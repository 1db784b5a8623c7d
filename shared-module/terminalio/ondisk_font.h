// On-disk fonts (lvfontio) as the terminal uses them. The boards link lvfontio; the core runner
// and the tests do not, so the references are weak and no object passes for one there.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct lvfontio_ondiskfont_t;
struct displayio_bitmap_t;

extern const ko_obj_type_t lvfontio_ondiskfont_type __attribute__((weak));
void common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *file_path, uint16_t max_glyphs,
                                              bool use_gc_allocator) __attribute__((weak));
void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self) __attribute__((weak));
bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self) __attribute__((weak));
displayio_bitmap_t *common_hal_lvfontio_ondiskfont_get_bitmap(const lvfontio_ondiskfont_t *self) __attribute__((weak));
void common_hal_lvfontio_ondiskfont_get_dimensions(const lvfontio_ondiskfont_t *self, uint16_t *width, uint16_t *height)
    __attribute__((weak));
int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint, bool *is_full_width)
    __attribute__((weak));
void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot) __attribute__((weak));

inline bool terminalio_is_ondiskfont(ko_obj_t font) {
    return &lvfontio_ondiskfont_type != nullptr && ko_obj_is_exact_type(font, &lvfontio_ondiskfont_type);
}

inline lvfontio_ondiskfont_t *terminalio_ondiskfont(ko_obj_t font) {
    return static_cast<lvfontio_ondiskfont_t *>(KO_OBJ_TO_PTR(font));
}
