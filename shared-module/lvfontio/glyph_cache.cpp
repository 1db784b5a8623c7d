// The glyph cache: one Bitmap cell per slot, slots found by probing from the code point, reference
// counts that let released slots be reused; and the font's queries and deinitialisation.
#include "shared-bindings/lvfontio/OnDiskFont.h"

#include "py/objtuple.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/util.h"

using namespace lvfontio;

namespace {

// Both tests are needed: a released slot has a count of 0 but still holds a glyph that a later
// request can find.
bool slot_is_empty(const lvfontio_ondiskfont_t *font, uint16_t slot) {
    return font->codepoints[slot] == kNoCodepoint && font->reference_counts[slot] == 0;
}

// Clears one cell, so a full-width glyph needs a call for each half. Without it, pixels of the old
// glyph outside the new one's box would remain visible.
void clear_cell(lvfontio_ondiskfont_t *font, uint16_t slot) {
    uint16_t w = font->header.default_advance_width;
    int16_t x0 = static_cast<int16_t>(slot * w);
    for (int16_t y = 0; y < static_cast<int16_t>(font->header.font_size); y++) {
        for (uint16_t k = 0; k < w; k++) {
            common_hal_displayio_bitmap_set_pixel(font->bitmap, static_cast<int16_t>(x0 + k), y, 0);
        }
    }
}

// Looks at up to n slots, starting at codepoint % n and wrapping. It does not stop at an empty
// slot, because full-width glyphs are placed without regard to that starting point.
int16_t find_codepoint_slot(const lvfontio_ondiskfont_t *font, uint32_t codepoint) {
    uint16_t n = font->max_glyphs;
    for (uint32_t i = 0; i < n; i++) {
        uint16_t p = static_cast<uint16_t>((codepoint % n + i) % n);
        if (font->codepoints[p] == codepoint) {
            // Probing may meet the right half of a pair first. With 10 slots, code point 65 starts
            // at slot 5; if its glyph occupies 4 and 5, the answer must be 4.
            if (p > 0 && font->codepoints[p - 1] == codepoint) {
                return static_cast<int16_t>(p - 1);
            }
            return static_cast<int16_t>(p);
        }
    }
    return -1;
}

// Tells whether a neighbour holds the same code point and is still in use. It protects a pair of
// which only one half has been released, since reusing that half would destroy part of a glyph
// still on display.
bool slot_has_active_full_width_partner(const lvfontio_ondiskfont_t *font, uint16_t slot) {
    uint32_t c = font->codepoints[slot];
    if (c == kNoCodepoint) {
        return false;
    }
    uint16_t n = font->max_glyphs;
    uint16_t prev = static_cast<uint16_t>((slot + n - 1) % n);
    uint16_t next = static_cast<uint16_t>((slot + 1) % n);
    return (font->codepoints[prev] == c && font->reference_counts[prev] != 0) ||
           (font->codepoints[next] == c && font->reference_counts[next] != 0);
}

// Evicting one half of a released pair empties the other half too, so that no slot is left
// holding part of a glyph.
void drop_released_partner(lvfontio_ondiskfont_t *font, uint16_t slot) {
    uint32_t c = font->codepoints[slot];
    if (c == kNoCodepoint) {
        return;
    }
    const int32_t neighbours[2] = {static_cast<int32_t>(slot) - 1, static_cast<int32_t>(slot) + 1};
    for (int32_t p : neighbours) {
        if (p >= 0 && p < font->max_glyphs && font->codepoints[p] == c && font->reference_counts[p] == 0) {
            font->codepoints[p] = kNoCodepoint;
            clear_cell(font, static_cast<uint16_t>(p));
        }
    }
}

// Takes an empty slot if there is one and only then evicts a released glyph, so released glyphs
// stay available as long as possible. Both passes start at codepoint % n, where the lookup will
// start too. An evicted slot still has its old code point and pixels, which the caller must
// replace; 0xFFFF means that no slot can be used.
uint16_t find_free_slot(lvfontio_ondiskfont_t *font, uint32_t codepoint) {
    uint16_t n = font->max_glyphs;
    uint16_t first = static_cast<uint16_t>(codepoint % n);
    for (uint32_t i = 0; i < n; i++) {
        uint16_t p = static_cast<uint16_t>((first + i) % n);
        if (slot_is_empty(font, p)) {
            return p;
        }
    }
    for (uint32_t i = 0; i < n; i++) {
        uint16_t p = static_cast<uint16_t>((first + i) % n);
        if (font->reference_counts[p] == 0 && !slot_has_active_full_width_partner(font, p)) {
            drop_released_partner(font, p);
            return p;
        }
    }
    return 0xFFFF;
}

}  // namespace

namespace {

// A hit only raises counts and reads nothing from the file. A miss goes from code point to glyph
// index, through the loca entry to the glyph record, and then into a free slot. The result is the
// left slot, or -1 when the glyph can't be provided.
int16_t cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint, bool *is_full_width) {
    if (!self->file_is_open || self->bitmap == nullptr) {
        return -1;
    }
    int16_t hit = find_codepoint_slot(self, codepoint);
    if (hit >= 0) {
        self->reference_counts[hit]++;
        bool full = hit + 1 < self->max_glyphs && self->codepoints[hit + 1] == codepoint;
        if (full) {
            // Each half has its own count, so both must rise together, or one half could be
            // evicted while the glyph is in use.
            self->reference_counts[hit + 1]++;
        }
        if (is_full_width != nullptr) {
            *is_full_width = full;
        }
        return hit;
    }

    int32_t id = get_char_id(self, codepoint);
    if (id < 0 || static_cast<uint32_t>(id) >= self->max_cid) {
        return -1;
    }
    bool u32 = self->header.index_to_loc_format == 1;
    // A 2-byte entry fills only the low half, so the upper bytes must start at 0 for the 32-bit
    // assembly below.
    uint8_t entry[4] = {0, 0, 0, 0};
    UINT want = u32 ? 4 : 2, got = 0;
    FSIZE_t at = static_cast<FSIZE_t>(self->loca_table_offset) + static_cast<FSIZE_t>(id) * want;
    if (f_lseek(&self->file, at) != FR_OK || f_read(&self->file, entry, want, &got) != FR_OK || got != want) {
        return -1;
    }
    uint32_t offset = entry[0] | (entry[1] << 8) | (entry[2] << 16) | (static_cast<uint32_t>(entry[3]) << 24);
    // Offsets in loca count from the start of the glyf section with its frame, so the 8 bytes are
    // not added here as they are in scan_advances.
    if (f_lseek(&self->file, static_cast<FSIZE_t>(self->glyf_table_offset) + offset) != FR_OK) {
        return -1;
    }
    uint8_t byte_val = 0, remaining_bits = 0;
    uint32_t advance, w, h;
    int32_t x, y;
    if (read_glyph_dimensions(&self->file, self, &advance, &x, &y, &w, &h, &byte_val, &remaining_bits) != FR_OK) {
        return -1;
    }
    // With a half width of 8, an advance of 8 fits one cell and an advance of 9 or more takes two.
    bool full = advance > self->half_width_px;

    uint16_t slot = 0xFFFF;
    if (!full) {
        slot = find_free_slot(self, codepoint);
    } else {
        // The two cells must lie side by side in the bitmap, so the search does not wrap from the
        // last slot to the first. With a single slot the loop does not run and the request fails.
        for (uint16_t i = 0; i + 1 < self->max_glyphs; i++) {
            if (slot_is_empty(self, i) && slot_is_empty(self, static_cast<uint16_t>(i + 1))) {
                slot = i;
                break;
            }
        }
    }
    if (slot == 0xFFFF) {
        return -1;
    }
    // Clearing has to come before drawing, because only pixels inside the glyph's box are written.
    clear_cell(self, slot);
    if (full) {
        clear_cell(self, static_cast<uint16_t>(slot + 1));
    }
    if (!load_glyph_bitmap(&self->file, self, codepoint, slot, full ? 2 : 1, x, y, w, h, &byte_val, &remaining_bits)) {
        return -1;
    }
    if (full && slot + 1 < self->max_glyphs) {
        // The same code point in both slots is what marks them as a pair for the lookup and
        // eviction code.
        self->codepoints[slot + 1] = codepoint;
        self->reference_counts[slot + 1] = 1;
    }
    if (is_full_width != nullptr) {
        *is_full_width = full;
    }
    return static_cast<int16_t>(slot);
}

}  // namespace

// The work is in a separate function so that its many early returns all pass through the end of
// the busy call.
int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint,
                                                   bool *is_full_width) {
    tw_busy_call_t call;
    tw_busy_begin(&call, &self->busy);
    int16_t slot = cache_glyph(self, codepoint, is_full_width);
    tw_busy_end(&call);
    return slot;
}

// Lowers the count of one slot only, so a full-width glyph needs a release for slot and another
// for slot + 1. The glyph stays in its cell at a count of 0 and can be found again until the slot
// is reused. A surplus release is ignored, which keeps the count from wrapping to 65535.
void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot) {
    if (!self->file_is_open || self->reference_counts == nullptr || slot >= self->max_glyphs ||
        self->reference_counts[slot] == 0) {
        return;
    }
    self->reference_counts[slot]--;
}

// Can be called repeatedly, and also on a partly built font: the open file marks a live font, and
// blocks not yet allocated are null.
void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self) {
    if (!self->file_is_open) {
        return;
    }
    if (self->bitmap != nullptr) {
        // The pixel pointer is fetched first because it is needed after the bitmap has been
        // deinitialised. With the GC allocator both blocks are left to the collector.
        uint32_t *pixels = self->bitmap->data;
        common_hal_displayio_bitmap_deinit(self->bitmap);
        if (!self->use_gc_allocator) {
            free_memory(self, pixels);
            free_memory(self, self->bitmap);
        }
        self->bitmap = nullptr;
    }
    // The addresses of the fields are listed, not their values, so that each field can be set to
    // null after its block is freed.
    void **blocks[] = {reinterpret_cast<void **>(&self->codepoints), reinterpret_cast<void **>(&self->reference_counts),
                       reinterpret_cast<void **>(&self->cmap_ranges)};
    for (void **block : blocks) {
        if (*block != nullptr) {
            free_memory(self, *block);
            *block = nullptr;
        }
    }
    self->cmap_range_count = 0;
    // The file is closed last, since this clears the flag that lets deinit run.
    lvfontio_ondiskfont_close_file(self);
}

// Closes the file without freeing memory. Where the blocks are to be freed as well, deinit must be
// called instead, because it does nothing once the flag is off.
void lvfontio_ondiskfont_close_file(lvfontio_ondiskfont_t *self) {
    if (self->file_is_open) {
        f_close(&self->file);
        self->file_is_open = false;
    }
}

// Also true for a font whose construction failed without raising, which is how such a failure can
// be detected.
bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self) {
    return !self->file_is_open;
}

// Null after deinit or a failed construction. The bitmap belongs to the font, and without the GC
// allocator its memory is gone after deinit.
displayio_bitmap_t *common_hal_lvfontio_ondiskfont_get_bitmap(const lvfontio_ondiskfont_t *self) {
    return self->bitmap;
}

// Gives the size of one cell, of which a full-width glyph covers two. Either pointer may be null
// if that value is not wanted.
void common_hal_lvfontio_ondiskfont_get_dimensions(const lvfontio_ondiskfont_t *self, uint16_t *width,
                                                   uint16_t *height) {
    if (width != nullptr) {
        *width = self->header.default_advance_width;
    }
    if (height != nullptr) {
        *height = self->header.font_size;
    }
}

ko_obj_t common_hal_lvfontio_ondiskfont_get_bounding_box(const lvfontio_ondiskfont_t *self) {
    ko_obj_t items[2] = {ko_obj_new_small_int(self->header.default_advance_width),
                         ko_obj_new_small_int(self->header.font_size)};
    return ko_obj_new_tuple(2, items);
}
