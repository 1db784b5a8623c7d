// dither: error diffusion from a greyscale RGB565 source into a two-level bitmap.
#include <cstring>

#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-module/bitmaptools/temp.h"

namespace {

struct dither_term_t {
    int8_t dx;
    int8_t dy;  // 0 to 2
    int8_t dl;  // share of the error in 1/256
};

struct bitmaptools_dither_algorithm_info_t {
    uint8_t count;
    uint8_t mx;  // spare cells on each side of a row, at least the widest reach of a term
    uint8_t dl;  // share carried to the next pixel visited
    dither_term_t terms[];
};

// Atkinson passes on 160/256 of each error: nothing goes one column on and one row down.
const bitmaptools_dither_algorithm_info_t atkinson = {4, 2, 32, {{2, 0, 32}, {-1, 1, 32}, {0, 1, 32}, {0, 2, 32}}};
const bitmaptools_dither_algorithm_info_t floyd_stenberg = {3, 1, 112, {{-1, 1, 48}, {0, 1, 80}, {1, 1, 16}}};
const bitmaptools_dither_algorithm_info_t *const algorithms[] = {&atkinson, &floyd_stenberg};

enum : int { SWAP_BYTES = 1, SWAP_RB = 2 };

uint8_t *row_of(const displayio_bitmap_t *bitmap, int y) {
    return reinterpret_cast<uint8_t *>(bitmap->data + static_cast<size_t>(y) * bitmap->stride);
}

// Source row y as luminance, its spare cells cleared; nothing past the last row.
void fill_row(displayio_bitmap_t *bitmap, int swap, int16_t *luminance_data, int y, int mx) {
    if (y >= bitmap->height) {
        return;
    }
    std::memset(luminance_data - mx, 0, mx * sizeof(int16_t));
    std::memset(luminance_data + bitmap->width, 0, mx * sizeof(int16_t));
    const uint8_t *row = row_of(bitmap, y);
    if (bitmap->bits_per_value == 8) {
        for (int x = 0; x < bitmap->width; x++) {
            luminance_data[x] = row[x];
        }
        return;
    }
    for (int x = 0; x < bitmap->width; x++) {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        if (swap & SWAP_BYTES) {
            v = static_cast<uint16_t>((v << 8) | (v >> 8));
        }
        int r = (v >> 8) & 0xF8;
        int g = (v >> 3) & 0xFC;
        int b = (v << 3) & 0xFF;
        if (swap & SWAP_RB) {
            int t = r;
            r = b;
            b = t;
        }
        luminance_data[x] = static_cast<int16_t>((78 * r + 154 * g + 29 * b) / 256);
    }
}

// One output row. At one bit per value pixel x reads flag x, as the store's accessors read it:
// the first flag of each byte in its most significant bit.
void write_pixels(displayio_bitmap_t *bitmap, int y, const uint8_t *data) {
    uint8_t *row = row_of(bitmap, y);
    if (bitmap->bits_per_value == 16) {
        for (int x = 0; x < bitmap->width; x++) {
            uint16_t v = data[x] ? 0xFFFF : 0x0000;
            std::memcpy(row + 2 * x, &v, 2);
        }
        return;
    }
    size_t bytes = static_cast<size_t>((bitmap->width + 31) / 32) * 4;
    for (size_t i = 0; i < bytes; i++) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; bit++) {
            byte = static_cast<uint8_t>((byte << 1) | data[8 * i + bit]);
        }
        row[i] = byte;
    }
}

}  // namespace

void common_hal_bitmaptools_dither(displayio_bitmap_t *dest_bitmap, displayio_bitmap_t *source_bitmap,
                                   displayio_colorspace_t colorspace, bitmaptools_dither_algorithm_t algorithm) {
    int width = dest_bitmap->width;
    int height = dest_bitmap->height;
    int swap = 0;
    if (colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED) {
        swap |= SWAP_BYTES;
    }
    if (colorspace == DISPLAYIO_COLORSPACE_BGR565 || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED) {
        swap |= SWAP_RB;
    }
    const bitmaptools_dither_algorithm_info_t *info = algorithms[algorithm];
    int mx = info->mx;
    check_for_deinit(dest_bitmap);
    check_for_deinit(source_bitmap);
    displayio_bitmap_check_writable(dest_bitmap);

    // Three row buffers of signed 16-bit cells, each with mx spare cells on both sides, then one
    // flag per column rounded up to whole 32-bit words (the flags past the width stay clear).
    size_t row_cells = static_cast<size_t>(width) + 2 * mx;
    size_t flag_count = static_cast<size_t>((width + 31) / 32) * 32;
    size_t bytes = 3 * row_cells * sizeof(int16_t) + flag_count;
    bitmaptools_temp_t temp;
    int16_t *rowdata = static_cast<int16_t *>(bitmaptools_temp_take(&temp, bytes));
    std::memset(rowdata, 0, bytes);
    uint8_t *out = reinterpret_cast<uint8_t *>(rowdata + 3 * row_cells);
    int16_t *rows[3] = {rowdata + mx, rowdata + row_cells + mx, rowdata + 2 * row_cells + mx};
    for (int i = 0; i < 3; i++) {
        fill_row(source_bitmap, swap, rows[i], i, mx);
    }

    int16_t err = 0;
    for (int y = 0; y < height; y++) {
        bool forward = (y & 1) == 0;
        for (int i = 0; i < width; i++) {
            int x = forward ? i : width - 1 - i;
            int16_t value = static_cast<int16_t>(rows[0][x] + err);
            out[x] = value > 127;
            err = static_cast<int16_t>(out[x] ? value - 255 : value);
            for (int t = 0; t < info->count; t++) {
                const dither_term_t &term = info->terms[t];
                int16_t *cell = &rows[term.dy][forward ? x + term.dx : x - term.dx];
                *cell = static_cast<int16_t>(*cell + err * term.dl / 256);
            }
            err = static_cast<int16_t>(err * info->dl / 256);
        }
        write_pixels(dest_bitmap, y, out);
        int16_t *freed = rows[0];
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = freed;
        if (y + 1 < height) {
            fill_row(source_bitmap, swap, rows[2], y + 3, mx);
        }
    }
    bitmaptools_temp_release(&temp);
    displayio_area_t whole = {0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height), nullptr};
    displayio_bitmap_set_dirty_area(dest_bitmap, &whole);
}
