// The font file reader: section framing, header, code-point ranges, glyph records, and the
// construction that sets up the glyph cache over them.
#include "shared-bindings/lvfontio/OnDiskFont.h"

#include <cstring>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "supervisor/filesystem.h"

namespace lvfontio {

namespace {

// The font's numbers are stored low byte first, so the bytes 0x34 0x12 give 0x1234 whatever the
// byte order of the processor.
uint16_t u16_at(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The top byte is widened to unsigned before its shift, because a byte of 0x80 or more moved up by
// 24 would not fit in a signed int.
uint32_t u32_at(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads exactly n bytes at the current position.
bool read_exact(FIL *file, void *buf, UINT n) {
    // f_read reports FR_OK even when the file ends early, so the count is compared too; a short
    // read is a failure here.
    UINT got = 0;
    return f_read(file, buf, n, &got) == FR_OK && got == n;
}

bool seek_and_read(FIL *file, FSIZE_t pos, void *buf, UINT n) {
    return f_lseek(file, pos) == FR_OK && read_exact(file, buf, n);
}

// p points just past the section's 8-byte frame, so these offsets are 8 less than offsets from the
// start of the section.
void store_header(lvfontio_header_t *h, const uint8_t *p) {
    h->font_size = u16_at(p + 6);
    h->ascent = u16_at(p + 8);
    h->default_advance_width = u16_at(p + 22);
    h->index_to_loc_format = p[26];
    h->bits_per_pixel = p[29];
    h->glyph_bbox_xy_bits = p[30];
    h->glyph_bbox_wh_bits = p[31];
    h->glyph_advance_bits = p[32];
    // The box has two coordinates and two sizes, hence the factor 2. With 8 advance bits, 4 bits
    // per coordinate and 5 per size this is 8 + 2 * (4 + 5) = 26 bits, which rounds up to 4 bytes.
    h->glyph_header_bits =
        static_cast<uint8_t>(h->glyph_advance_bits + 2 * (h->glyph_bbox_xy_bits + h->glyph_bbox_wh_bits));
    h->glyph_header_bytes = static_cast<uint8_t>((h->glyph_header_bits + 7) / 8);
}

// Reads the range table; false only when it can't be allocated. Entries the list does not reach
// keep format 0xFF and match nothing.
bool load_cmap(lvfontio_ondiskfont_t *font, FIL *file, uint32_t section_start, uint32_t count) {
    // A second cmap section replaces the first.
    if (font->cmap_ranges != nullptr) {
        // The pointer is cleared straight after the free because the allocation below may fail and
        // run deinit, which would otherwise free the same block again.
        free_memory(font, font->cmap_ranges);
        font->cmap_ranges = nullptr;
    }
    font->cmap_range_count = static_cast<uint16_t>(count);
    // A count of 0 asks for 0 bytes, which allocate_memory treats as a failure, so a font with an
    // empty range list is refused.
    auto *ranges = static_cast<lvfontio_cmap_range_t *>(
        allocate_memory(font, sizeof(lvfontio_cmap_range_t) * font->cmap_range_count));
    if (ranges == nullptr) {
        return false;
    }
    font->cmap_ranges = ranges;
    for (uint16_t i = 0; i < font->cmap_range_count; i++) {
        // The entries are filled in before the first read because the loop below can stop early or
        // skip records, and get_char_id walks the whole table by cmap_range_count.
        ranges[i] = lvfontio_cmap_range_t{0, 0, 0, 0xFF, 0, 0};
    }
    for (uint16_t i = 0; i < font->cmap_range_count; i++) {
        uint8_t rec[16];
        // The records follow the count directly, so the file must still stand where
        // load_font_header left it after reading that count.
        if (!read_exact(file, rec, sizeof rec)) {
            break;
        }
        uint8_t format = rec[14];
        // An entry of another format keeps its empty range from 0 to 0, so the search in
        // get_char_id passes over it.
        if (format != 0 && format != 2 && format != 3) {
            continue;
        }
        lvfontio_cmap_range_t &r = ranges[i];
        r.range_start = u32_at(rec + 4);
        // The record holds a start and a length. A start of 0x20 and a length of 95 give an
        // exclusive end of 0x7F.
        r.range_end = r.range_start + u16_at(rec + 8);
        r.glyph_offset = u16_at(rec + 10);
        r.entries_count = u16_at(rec + 12);
        r.format_type = format;
        // The record's offset counts from the start of the cmap section, frame included; adding
        // section_start makes it a position in the file that can be sought directly.
        r.data_offset = section_start + u32_at(rec);
    }
    return true;
}

// Reads the glyph records from the start of glyf to fix the cell width when the header gives
// none and to count the slots the font can fill; it stops at the first record it can't read.
void scan_advances(lvfontio_ondiskfont_t *font, FIL *file, size_t *max_slots) {
    lvfontio_header_t &h = font->header;
    // The first entry starts as the header's width with a count of 0. If the first usable record
    // has another advance, that advance takes the entry over.
    uint32_t advances[2] = {h.default_advance_width, 0};
    uint32_t advance_count[2] = {0, 0};
    // The first record follows the section's 8-byte frame. The max_cid test also keeps max_cid - 1
    // below from wrapping around to a huge count.
    if (f_lseek(file, font->glyf_table_offset + 8) == FR_OK && font->max_cid > 0) {
        for (uint32_t record = 0; record < font->max_cid - 1; record++) {
            FSIZE_t start = f_tell(file);
            // The bit state starts afresh for each record because records begin on a byte
            // boundary; bits left over from the last byte of the previous record are padding.
            uint8_t byte_val = 0, remaining_bits = 0;
            uint32_t a, w, hgt;
            int32_t x, y;
            // With a null result read_bits only consumes, so the second call steps over the pixels
            // to reach the next record.
            if (read_glyph_dimensions(file, font, &a, &x, &y, &w, &hgt, &byte_val, &remaining_bits) != FR_OK ||
                read_bits(file, static_cast<size_t>(h.bits_per_pixel) * w * hgt, &byte_val, &remaining_bits, nullptr) !=
                    FR_OK) {
                break;
            }
            // A record of no bits leaves the position where it was, and so would every later one.
            if (f_tell(file) == start) {
                break;
            }
            if (a == 0) {
                // A glyph without an advance says nothing about the cell width, and counting it
                // would match the initial 0 of an unused entry.
                continue;
            }
            if (a == advances[0]) {
                advance_count[0]++;
            } else if (a == advances[1]) {
                advance_count[1]++;
            } else if (advance_count[0] == 0) {
                advances[0] = a;
                advance_count[0] = 1;
            } else if (advance_count[1] == 0) {
                advances[1] = a;
                advance_count[1] = 1;
            } else {
                // Only two widths can be told apart, half and full, so a third distinct advance
                // ends the scan with the counts reached so far.
                break;
            }
        }
    }
    size_t slots;
    if (h.default_advance_width != 0) {
        slots = advance_count[0] + advance_count[1];
    } else if (advance_count[1] == 0) {
        h.default_advance_width = static_cast<uint16_t>(advances[0]);
        slots = advance_count[0];
    } else {
        // With two advances the wider is taken as full width, and a cell is half of it. For 95
        // glyphs of advance 8 and 100 of advance 16 the cell is 8 pixels wide and the slots are 2
        // * 100 + 95 = 295.
        int full = advances[1] > advances[0] ? 1 : 0;
        h.default_advance_width = static_cast<uint16_t>(advances[full] / 2);
        slots = 2 * advance_count[full] + advance_count[1 - full];
    }
    // The constructor divides by this width, so it must not stay 0 when no usable record was found
    // or an advance of 1 was halved.
    if (h.default_advance_width == 0) {
        h.default_advance_width = 1;
    }
    *max_slots = slots == 0 ? 1 : slots;
}

void raise_invalid_file(void) {
    ko_raise_ValueError_varg(KO_ERROR_TEXT("Invalid %q"), KO_QSTR_file);
}

}  // namespace

// Failure, including a size of 0, deinitialises the font before anything is reported, so a caller
// that gets null must not touch the font's blocks again and only has to free what it has not yet
// stored in the font. The allocator flag survives deinit and can still be read afterwards.
void *allocate_memory(lvfontio_ondiskfont_t *font, size_t size) {
    void *block = nullptr;
    if (size != 0) {
        block = font->use_gc_allocator ? m_malloc_maybe(size) : port_malloc(size, false);
    }
    if (block == nullptr) {
        common_hal_lvfontio_ondiskfont_deinit(font);
        if (font->use_gc_allocator) {
            m_malloc_fail(size);
        }
    }
    return block;
}

// The block must come from allocate_memory on the same font, since use_gc_allocator alone decides
// which heap it goes back to.
void free_memory(lvfontio_ondiskfont_t *font, void *block) {
    if (font->use_gc_allocator) {
        m_free(block);
    } else {
        port_free(block);
    }
}

// Walks the sections from the start of the file, noting each required one as a bit in found, and
// stops as soon as the four are seen. Unknown sections are skipped by their size. The result
// depends on found and not on how the loop ended, so trouble after the last required section does
// no harm.
bool load_font_header(lvfontio_ondiskfont_t *font, FIL *file, size_t *max_slots) {
    enum { HEAD = 1, CMAP = 2, LOCA = 4, GLYF = 8, ALL = 15 };
    unsigned found = 0;
    uint32_t section = 0;
    if (f_lseek(file, 0) != FR_OK) {
        return false;
    }
    while (found != ALL) {
        uint8_t frame[8];
        if (!read_exact(file, frame, sizeof frame)) {
            break;
        }
        uint32_t size = u32_at(frame);
        // The size counts from the start of the frame; a size of 0 would bring the loop back to
        // the same section for ever.
        if (size == 0) {
            break;
        }
        if (std::memcmp(frame + 4, "head", 4) == 0) {
            uint8_t payload[35];
            if (!read_exact(file, payload, sizeof payload)) {
                break;
            }
            store_header(&font->header, payload);
            found |= HEAD;
        } else if (std::memcmp(frame + 4, "cmap", 4) == 0) {
            uint8_t count[4];
            if (!read_exact(file, count, sizeof count)) {
                break;
            }
            // The range table counts in 16 bits: a longer list can't be held.
            if (u32_at(count) > 0xFFFF) {
                break;
            }
            if (!load_cmap(font, file, section, u32_at(count))) {
                // The allocation failure has already deinitialised the font and closed the file,
                // so nothing more may be read here.
                return false;
            }
            found |= CMAP;
        } else if (std::memcmp(frame + 4, "loca", 4) == 0) {
            uint8_t count[4];
            if (!read_exact(file, count, sizeof count)) {
                break;
            }
            font->max_cid = u32_at(count);
            // The entries start after the 8-byte frame and the 4-byte count.
            font->loca_table_offset = section + 12;
            found |= LOCA;
        } else if (std::memcmp(frame + 4, "glyf", 4) == 0) {
            font->glyf_table_offset = section;
            found |= GLYF;
        }
        // A section that ends past 4 GiB can't be followed.
        if (size > 0xFFFFFFFF - section || f_lseek(file, static_cast<FSIZE_t>(section) + size) != FR_OK) {
            break;
        }
        section += size;
    }
    if (found != ALL) {
        return false;
    }
    // The scan needs the glyph count and the header, which may follow glyf in the file.
    scan_advances(font, file, max_slots);
    return true;
}

// Maps a code point to a glyph index, or to -1 when no range holds it or the file can't be read.
// The first matching range decides, even if a later one overlaps it. Formats 0 and 3 move the file
// position, so a caller must seek again before reading anything else.
int32_t get_char_id(lvfontio_ondiskfont_t *font, uint32_t codepoint) {
    const lvfontio_cmap_range_t *r = nullptr;
    for (uint16_t i = 0; i < font->cmap_range_count; i++) {
        const lvfontio_cmap_range_t &c = font->cmap_ranges[i];
        if (c.range_start <= codepoint && codepoint < c.range_end) {
            r = &c;
            break;
        }
    }
    if (r == nullptr) {
        return -1;
    }
    // A range's length came from 16 bits, so k stays below 65536 and the narrowing in format 3
    // loses nothing.
    uint32_t k = codepoint - r->range_start;
    switch (r->format_type) {
        case 0: {
            // Format 0 stores one byte per code point, which is added to the range's first glyph
            // index.
            uint8_t id;
            if (!font->file_is_open || k >= r->entries_count ||
                !seek_and_read(&font->file, static_cast<FSIZE_t>(r->data_offset) + k, &id, 1)) {
                return -1;
            }
            return r->glyph_offset + id;
        }
        // Format 2 needs no data from the file: with a start of 0x20 and a glyph offset of 1, code
        // point 0x41 gives 33 + 1 = 34.
        case 2: return static_cast<uint16_t>(k + r->glyph_offset);
        case 3: {
            if (!font->file_is_open || f_lseek(&font->file, r->data_offset) != FR_OK) {
                return -1;
            }
            uint16_t d = static_cast<uint16_t>(k);
            // Format 3 lists the code points present as 16-bit distances from the start, and the
            // place in the list gives the glyph. For a list of 0, 5, 9 and a glyph offset of 100,
            // a distance of 5 is at place 1 and gives 101.
            for (uint32_t j = 0; j < r->entries_count; j++) {
                uint8_t v[2];
                if (!read_exact(&font->file, v, 2)) {
                    return -1;
                }
                if (u16_at(v) == d) {
                    return static_cast<int32_t>(r->glyph_offset + j);
                }
            }
            return -1;
        }
        default: return -1;
    }
}

// Reads bits from the high end of each byte down. The unread bits stay at the top of byte_val, and
// remaining_bits says how many there are, so successive calls with the same pair continue one
// stream. Asking for 0 bits yields 0 and reads nothing; on failure result is left unwritten.
FRESULT read_bits(FIL *file, size_t num_bits, uint8_t *byte_val, uint8_t *remaining_bits, uint32_t *result) {
    uint32_t value = 0;
    size_t need = num_bits;
    while (need > 0) {
        if (*remaining_bits == 0) {
            if (!read_exact(file, byte_val, 1)) {
                return FR_DISK_ERR;
            }
            *remaining_bits = 8;
        }
        // At most the rest of the current byte is taken per pass. Taking 3 bits of 0xB4 gives 0xB4
        // >> 5 = 5, leaving 0xA0 with 5 bits still unread.
        uint8_t take = static_cast<uint8_t>(need < *remaining_bits ? need : *remaining_bits);
        // A shift by 32 or more would be undefined; the value keeps only its low 32 bits anyway.
        value = take >= 32 ? 0 : (value << take);
        value |= static_cast<uint32_t>(*byte_val >> (8 - take));
        *byte_val = static_cast<uint8_t>(*byte_val << take);
        *remaining_bits = static_cast<uint8_t>(*remaining_bits - take);
        need -= take;
    }
    if (result != nullptr) {
        *result = value;
    }
    return FR_OK;
}

// The fields are read in the order they are packed: advance, x, y, width, height. Afterwards the
// bit state stands at the first pixel, often in the middle of a byte, so the caller must pass the
// same byte_val and remaining_bits on to the pixel reads.
FRESULT read_glyph_dimensions(FIL *file, lvfontio_ondiskfont_t *font, uint32_t *advance_width, int32_t *bbox_x,
                              int32_t *bbox_y, uint32_t *bbox_w, uint32_t *bbox_h, uint8_t *byte_val,
                              uint8_t *remaining_bits) {
    const lvfontio_header_t &h = font->header;
    auto read_signed = [&](int32_t *out) {
        uint32_t v;
        FRESULT r = read_bits(file, h.glyph_bbox_xy_bits, byte_val, remaining_bits, &v);
        if (r == FR_OK) {
            uint8_t n = h.glyph_bbox_xy_bits;
            int64_t s = v;
            // The top bit of the field is its sign: a 4-bit value of 14 becomes 14 - 16 = -2. The
            // bounds on n keep the shifts defined, and 64 bits leave room for a 32-bit field.
            if (n > 0 && n <= 32 && (v >> (n - 1)) & 1) {
                s -= static_cast<int64_t>(1) << n;
            }
            *out = static_cast<int32_t>(s);
        }
        return r;
    };
    FRESULT r;
    if ((r = read_bits(file, h.glyph_advance_bits, byte_val, remaining_bits, advance_width)) != FR_OK ||
        (r = read_signed(bbox_x)) != FR_OK || (r = read_signed(bbox_y)) != FR_OK ||
        (r = read_bits(file, h.glyph_bbox_wh_bits, byte_val, remaining_bits, bbox_w)) != FR_OK ||
        (r = read_bits(file, h.glyph_bbox_wh_bits, byte_val, remaining_bits, bbox_h)) != FR_OK) {
        return r;
    }
    return FR_OK;
}

// Expects the file and bit state just as read_glyph_dimensions left them, and the target cells
// already cleared. Only the first slot is marked here; the second slot of a full-width glyph is
// marked by the caller.
bool load_glyph_bitmap(FIL *file, lvfontio_ondiskfont_t *font, uint32_t codepoint, uint16_t slot, uint16_t cells,
                       int32_t bbox_x, int32_t bbox_y, uint32_t bbox_w, uint32_t bbox_h, uint8_t *byte_val,
                       uint8_t *remaining_bits) {
    const lvfontio_header_t &h = font->header;
    font->codepoints[slot] = codepoint;
    font->reference_counts[slot] = 1;
    // Values of no bits are all 0, as the cleared cell already is; the box need not be walked.
    if (h.bits_per_pixel == 0) {
        return true;
    }
    // The glyph is clipped to its own cell (two for a full-width glyph): a box that starts left of
    // the cell or reaches past it would otherwise draw into the neighbouring slot's glyph.
    int32_t x0 = static_cast<int32_t>(slot) * h.default_advance_width;
    int32_t x_end = x0 + static_cast<int32_t>(cells) * h.default_advance_width;
    // Rows count downwards from the top of the cell, while bbox_y is measured upwards from the
    // baseline. With an ascent of 12, a bbox_y of -2 and a height of 10, the first row is 12 + 2 -
    // 10 = 4.
    int16_t y0 = static_cast<int16_t>(h.ascent - bbox_y - static_cast<int32_t>(bbox_h));
    for (uint32_t r = 0; r < bbox_h; r++) {
        for (uint32_t k = 0; k < bbox_w; k++) {
            uint32_t value;
            // The value is read before the clipping test, because a pixel outside the cell still
            // takes up bits and skipping it would shift the rest.
            if (read_bits(file, h.bits_per_pixel, byte_val, remaining_bits, &value) != FR_OK) {
                return false;
            }
            int32_t px = x0 + bbox_x + static_cast<int32_t>(k);
            int32_t py = y0 + static_cast<int32_t>(r);
            if (px >= x0 && px < x_end && py >= 0 && py < h.font_size) {
                common_hal_displayio_bitmap_set_pixel(font->bitmap, static_cast<int16_t>(px), static_cast<int16_t>(py),
                                                      value);
            }
        }
    }
    return true;
}

}  // namespace lvfontio

using namespace lvfontio;

void common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *file_path, uint16_t max_glyphs,
                                              bool use_gc_allocator) {
    self->use_gc_allocator = use_gc_allocator;
    self->max_glyphs = max_glyphs;
    // The pointers are cleared before anything can fail, so that deinit on an early error frees
    // only what was really allocated.
    self->bitmap = nullptr;
    self->codepoints = nullptr;
    self->reference_counts = nullptr;
    self->cmap_ranges = nullptr;
    self->cmap_range_count = 0;
    self->max_cid = 0;
    self->file_is_open = false;
    self->busy = false;

    const char *path_under_mount = nullptr;
    fs_user_mount_t *vfs = filesystem_for_path(file_path, &path_under_mount);
    // Without the GC allocator nothing is raised. The caller learns of a failure from
    // file_is_open, which is still false here and which deinit resets on the later error paths.
    if (vfs == nullptr || f_open(&vfs->fatfs, &self->file, path_under_mount, FA_READ) != FR_OK) {
        if (use_gc_allocator) {
            ko_raise_ValueError(KO_ERROR_TEXT("File not found"));
        }
        return;
    }
    // This must be set before the header is read, because deinit does nothing while the flag is
    // false.
    self->file_is_open = true;

    size_t max_slots = 0;
    if (!load_font_header(self, &self->file, &max_slots)) {
        common_hal_lvfontio_ondiskfont_deinit(self);
        if (use_gc_allocator) {
            raise_invalid_file();
        }
        return;
    }
    // Cache pixel positions are signed 16-bit: a cache wider than 32767 gets fewer slots.
    size_t width_limit = 32767 / self->header.default_advance_width;
    if (width_limit == 0) {
        common_hal_lvfontio_ondiskfont_deinit(self);
        if (use_gc_allocator) {
            raise_invalid_file();
        }
        return;
    }
    // The caller's limit is an upper bound: a font that can fill only 95 slots gets 95 even if 200
    // were asked for.
    size_t slots = max_glyphs < max_slots ? max_glyphs : max_slots;
    if (slots > width_limit) {
        slots = width_limit;
    }
    self->max_glyphs = static_cast<uint16_t>(slots);

    self->codepoints = static_cast<uint32_t *>(allocate_memory(self, sizeof(uint32_t) * self->max_glyphs));
    if (self->codepoints == nullptr) {
        return;
    }
    for (uint16_t i = 0; i < self->max_glyphs; i++) {
        // The mark tells an unused slot from one that holds code point 0.
        self->codepoints[i] = kNoCodepoint;
    }
    self->reference_counts = static_cast<uint16_t *>(allocate_memory(self, sizeof(uint16_t) * self->max_glyphs));
    if (self->reference_counts == nullptr) {
        return;
    }
    std::memset(self->reference_counts, 0, sizeof(uint16_t) * self->max_glyphs);
    self->half_width_px = static_cast<uint8_t>(self->header.default_advance_width);

    // The record stays in a local until its pixels exist, so deinit does not know of it and the
    // error paths below must free it themselves.
    auto *bitmap = static_cast<displayio_bitmap_t *>(allocate_memory(self, sizeof(displayio_bitmap_t)));
    if (bitmap == nullptr) {
        return;
    }
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->base.type = &displayio_bitmap_type;

    uint8_t bpp = self->header.bits_per_pixel;
    // Bit depths 0 to 5 give 1 to 32 and pass; a depth of 6 gives 64 and is refused. The test
    // against 32 keeps the shift defined.
    uint32_t v = bpp < 32 ? 1u << bpp : 0;
    if (v != 1 && v != 2 && v != 4 && v != 8 && v != 16 && v != 32) {
        free_memory(self, bitmap);
        common_hal_lvfontio_ondiskfont_deinit(self);
        if (use_gc_allocator) {
            ko_raise_NotImplementedError(KO_ERROR_TEXT("Invalid bits per value"));
        }
        return;
    }
    uint32_t w = static_cast<uint32_t>(self->header.default_advance_width) * self->max_glyphs;
    uint32_t stride = displayio_bitmap_stride(w, v);
    size_t bytes = sizeof(uint32_t) * stride * self->header.font_size;
    // A font size of 0 makes this request 0 bytes, so it ends here as a failed allocation.
    auto *pixels = static_cast<uint32_t *>(allocate_memory(self, bytes));
    if (pixels == nullptr) {
        if (!use_gc_allocator) {
            port_free(bitmap);
        }
        return;
    }
    std::memset(pixels, 0, bytes);
    common_hal_displayio_bitmap_construct_from_buffer(bitmap, w, self->header.font_size, v, pixels, false);
    // Stored last: cache_glyph refuses to work while this is null, so it can't draw into a
    // half-built bitmap.
    self->bitmap = bitmap;
}
