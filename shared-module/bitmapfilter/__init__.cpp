// What the bitmapfilter filters share: colour conversion, argument checks and scratch memory.
#include "shared-module/bitmapfilter/__init__.h"

#include "py/runtime.h"
#include "supervisor/port_heap.h"

// Converts YUV values to 16-bit RGB, checks the bitmaps and tables given to filters, and lends
// them working memory. The checks raise on a mismatch, except for the table lookup, which answers
// null and leaves the reaction to its caller. Scratch bitmaps take their pixels from one shared
// block, so a later request may reuse, move or free what an earlier one returned.
uint16_t imlib_yuv_to_rgb(uint8_t y, int8_t u, int8_t v) {
    // The factors are scaled by 65536: 91881 stands for about 1.402, so v = 100 adds 140 to y.
    int32_t r = y + ((v * 91881) >> 16);
    int32_t g = y - ((u * 22554 + v * 46802) >> 16);
    int32_t b = y + ((u * 116130) >> 16);
    // The sums can fall below 0 or pass 255, and unclamped they would spill into neighbouring
    // colour fields.
    auto clamp = [](int32_t c) { return c > 255 ? 255 : c < 0 ? 0 : c; };
    r = clamp(r);
    g = clamp(g);
    b = clamp(b);
    // Keeps the top 5, 6 and 5 bits: 255, 128, 0 packs to 0xF800 | 0x0400 = 0xFC00.
    return static_cast<uint16_t>(((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | (b >> 3));
}

void check_matching_details(displayio_bitmap_t *b1, displayio_bitmap_t *b2) {
    if (b1->width != b2->width || b1->height != b2->height || b1->bits_per_value != b2->bits_per_value) {
        ko_raise_ValueError(KO_ERROR_TEXT("bitmap size and depth must match"));
    }
}

void bitmapfilter_check_target(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask) {
    if (bitmap->bits_per_value != 16) {
        ko_raise_ValueError(KO_ERROR_TEXT("unsupported bitmap depth"));
    }
    check_for_deinit(bitmap);
    if (mask != nullptr) {
        check_for_deinit(mask);
    }
}

// Outer-heap memory of the pixel stages only: never scanned, kept across calls and runs.
static void *scratchpad;
static size_t scratchpad_size;

void *scratchpad_alloc(size_t sz) {
    // A size of zero is the request to release the block, not to allocate an empty one.
    if (sz == 0) {
        port_free(scratchpad);
        scratchpad = nullptr;
        scratchpad_size = 0;
        return nullptr;
    }
    if (scratchpad != nullptr) {
        // The block only grows; a smaller request gets the existing one with its old contents.
        if (scratchpad_size < sz) {
            void *grown = port_realloc(scratchpad, sz, false);
            if (grown != nullptr) {
                scratchpad = grown;
                scratchpad_size = sz;
            } else {
                // A failed realloc leaves the old block allocated, so it is freed here and the
                // null pointer leads to the raise below. The stale size does no harm, as it is
                // read only while the pointer is set.
                port_free(scratchpad);
                scratchpad = nullptr;
            }
        }
    } else {
        scratchpad = port_malloc(sz, false);
        scratchpad_size = sz;
    }
    if (scratchpad == nullptr) {
        m_malloc_fail(sz);
    }
    return scratchpad;
}

void scratch_bitmap16(displayio_bitmap_t *buf, int rows, int cols) {
    // Stride counts 32-bit words of two pixels each: 5 columns need 3 words, or 12 bytes per row.
    int stride = (cols + 1) / 2;
    void *data = scratchpad_alloc(static_cast<size_t>(rows) * stride * 4);
    buf->width = static_cast<uint16_t>(cols);
    buf->height = static_cast<uint16_t>(rows);
    buf->stride = static_cast<uint16_t>(stride);
    buf->data = static_cast<uint32_t *>(data);
}

uint8_t *get_blend_table(ko_obj_t lookup, int mode) {
    ko_buffer_info_t info;
    // Objects without a buffer in the requested mode, and buffers of any length but 4096 bytes,
    // both give null.
    if (!ko_get_buffer(lookup, &info, mode) || info.len != 4096) {
        return nullptr;
    }
    return static_cast<uint8_t *>(info.buf);
}

uint8_t *bitmapfilter_writable_table(ko_obj_t table) {
    // Asking for write access makes a read-only buffer fail the lookup as well, so a returned
    // pointer is never null.
    uint8_t *buf = get_blend_table(table, KO_BUFFER_WRITE);
    if (buf == nullptr) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q or %q, not %q"), KO_QSTR_table, KO_QSTR_NoneType,
                                KO_QSTR_WritableBuffer, static_cast<qstr>(ko_obj_get_type(table)->name));
    }
    return buf;
}
