// A font in the LVGL binary font format that stays in its file on a FAT volume: the record, the
// file reader and the glyph cache that draws glyphs into the cells of one Bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/fatfs/ff.h"
#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

struct lvfontio_header_t {
    uint16_t font_size;
    uint16_t ascent;
    uint16_t default_advance_width;
    uint8_t index_to_loc_format;
    uint8_t bits_per_pixel;
    uint8_t glyph_bbox_xy_bits;
    uint8_t glyph_bbox_wh_bits;
    uint8_t glyph_advance_bits;
    uint8_t glyph_header_bits;
    uint8_t glyph_header_bytes;
};

struct lvfontio_cmap_range_t {
    uint32_t range_start;
    uint32_t range_end;  // exclusive
    uint16_t glyph_offset;
    uint8_t format_type;  // 0, 2 or 3; anything else matches nothing
    uint16_t entries_count;
    uint32_t data_offset;  // a file offset
};

// The font keeps no pointer to the path it was opened with: the caller's text may not outlive it.
struct lvfontio_ondiskfont_t {
    ko_obj_base_t base;
    displayio_bitmap_t *bitmap;
    uint32_t *codepoints;
    uint16_t *reference_counts;
    uint16_t max_glyphs;
    bool use_gc_allocator;
    uint8_t half_width_px;
    FIL file;
    bool file_is_open;
    bool busy;  // while a glyph is read: the file's device may run Python code meanwhile
    lvfontio_header_t header;
    lvfontio_cmap_range_t *cmap_ranges;
    uint16_t cmap_range_count;
    uint32_t loca_table_offset;
    uint32_t glyf_table_offset;
    uint32_t max_cid;
};

// The reader's steps, shared by construction and the glyph cache.
namespace lvfontio {

constexpr uint32_t kNoCodepoint = 0xFFFFFFFF;

void *allocate_memory(lvfontio_ondiskfont_t *font, size_t size);
void free_memory(lvfontio_ondiskfont_t *font, void *block);
bool load_font_header(lvfontio_ondiskfont_t *font, FIL *file, size_t *max_slots);
int32_t get_char_id(lvfontio_ondiskfont_t *font, uint32_t codepoint);
FRESULT read_bits(FIL *file, size_t num_bits, uint8_t *byte_val, uint8_t *remaining_bits, uint32_t *result);
FRESULT read_glyph_dimensions(FIL *file, lvfontio_ondiskfont_t *font, uint32_t *advance_width, int32_t *bbox_x,
                              int32_t *bbox_y, uint32_t *bbox_w, uint32_t *bbox_h, uint8_t *byte_val,
                              uint8_t *remaining_bits);
// Draws the glyph whose box was just read into slot, clipped to its cells (1, or 2 for a full-width
// glyph).
bool load_glyph_bitmap(FIL *file, lvfontio_ondiskfont_t *font, uint32_t codepoint, uint16_t slot, uint16_t cells,
                       int32_t bbox_x, int32_t bbox_y, uint32_t bbox_w, uint32_t bbox_h, uint8_t *byte_val,
                       uint8_t *remaining_bits);

}  // namespace lvfontio
