// readinto: rows of packed pixel values read from a stream into a bitmap.
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/bitmaptools/temp.h"

// A stream may deliver a row in pieces (a serial line, a socket): read on until it is full.
static void read_row(ko_obj_t file, const ko_stream_p_t *file_proto, uint8_t *buf, size_t size) {
    while (size > 0) {
        int error = 0;
        ko_uint_t n = file_proto->read(file, buf, size, &error);
        // The failure marker comes back in place of a count, so it must be ruled out before n
        // moves the pointer.
        if (n == KO_STREAM_FAILED) {
            ko_raise_OSError(error);
        }
        // Zero bytes with part of the row still wanted means the stream has ended. Rows stored
        // before that stay in the bitmap.
        if (n == 0) {
            ko_raise_msg(&ko_type_EOFError, nullptr);
        }
        buf += n;
        size -= n;
    }
}

static void swap_bytes_in_elements(uint8_t *row, size_t rowsize, int element_size) {
    // Mirrors each element in place: of four bytes, 0 changes with 3 and 1 with 2. One-byte
    // elements stay as they are.
    for (size_t i = 0; i + element_size <= rowsize; i += element_size) {
        for (int a = 0, b = element_size - 1; a < b; a++, b--) {
            uint8_t t = row[i + a];
            row[i + a] = row[i + b];
            row[i + b] = t;
        }
    }
}

// Below 8 bits the first pixel of a byte sits in its lowest bits, or with reverse in its highest.
static uint32_t pixel_of_row(const uint8_t *row, int x, int bits_per_pixel, bool reverse) {
    switch (bits_per_pixel) {
        case 1:
        case 2:
        case 4: {
            int per_byte = 8 / bits_per_pixel;
            int slot = x % per_byte;
            // For 2-bit pixels and x = 5, the pixel is in byte 1 at slot 1: shift 2, or 4 with
            // reverse.
            int shift = bits_per_pixel * (reverse ? per_byte - 1 - slot : slot);
            return (row[x / per_byte] >> shift) & ((1u << bits_per_pixel) - 1);
        }
        case 8: return row[x];
        case 16: return row[2 * x] | (uint32_t{row[2 * x + 1]} << 8);
        // Three-byte pixels have their highest byte first, unlike the 16- and 32-bit cases, which
        // start with the lowest.
        case 24: return (uint32_t{row[3 * x]} << 16) | (uint32_t{row[3 * x + 1]} << 8) | row[3 * x + 2];
        default:
            return row[4 * x] | (uint32_t{row[4 * x + 1]} << 8) | (uint32_t{row[4 * x + 2]} << 16) |
                   (uint32_t{row[4 * x + 3]} << 24);
    }
}

void common_hal_bitmaptools_readinto(displayio_bitmap_t *self, ko_obj_t file, int element_size, int bits_per_pixel,
                                     bool reverse_pixels_in_element, bool swap_bytes, bool reverse_rows) {
    uint32_t mask = bitmaptools_value_mask(self);
    const ko_stream_p_t *file_proto = ko_get_stream_raise(file, KO_STREAM_NEED_READ);
    displayio_bitmap_check_writable(self);
    size_t element_bits = static_cast<size_t>(element_size) * 8;
    // Rows are padded to whole elements. Ten 4-bit pixels in 2-byte elements need 40 bits, so (40
    // + 15) / 16 gives 3 elements, or 6 bytes.
    size_t elements_per_row = (static_cast<size_t>(self->width) * bits_per_pixel + element_bits - 1) / element_bits;
    size_t rowsize = static_cast<size_t>(element_size) * elements_per_row;
    size_t rowsize_in_u32 = (rowsize + 3) / 4;
    bitmaptools_temp_t temp;
    uint8_t *row = static_cast<uint8_t *>(bitmaptools_temp_take(&temp, rowsize_in_u32 * 4));
    displayio_area_t whole = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
    // Marked before the first read, so that rows already stored are still shown if the stream
    // fails partway.
    displayio_bitmap_set_dirty_area(self, &whole);
    for (int y = 0; y < self->height; y++) {
        int y_draw = reverse_rows ? self->height - 1 - y : y;
        read_row(file, file_proto, row, rowsize);
        // Must come before unpacking, which takes the bytes in their final order.
        if (swap_bytes) {
            swap_bytes_in_elements(row, rowsize, element_size);
        }
        for (int x = 0; x < self->width; x++) {
            // The mask cuts a value down to the bits it allows before the store sees it.
            uint32_t value = pixel_of_row(row, x, bits_per_pixel, reverse_pixels_in_element);
            displayio_bitmap_write_pixel(self, static_cast<int16_t>(x), static_cast<int16_t>(y_draw), value & mask);
        }
    }
    bitmaptools_temp_release(&temp);
}
