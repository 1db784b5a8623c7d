// BMP files read from a FAT volume pixel by pixel, as a TileGrid draws them.
#include "shared-bindings/displayio/OnDiskBitmap.h"

#include <cerrno>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-module/displayio/vfs_file.h"

namespace {

// The largest accepted file header: 14 bytes, then a DIB header of up to 124.
constexpr uint32_t HEADER_BYTES = 14 + 124;

// Assembles four bytes, lowest first, whatever the machine's own byte order or alignment. The
// index counts 16-bit units, not words, so index 7 starts at byte 14 and index 23 at byte 46.
uint32_t read_word(const uint8_t *header, uint32_t index) {
    const uint8_t *p = header + 2 * index;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void raise_invalid_file(void) {
    ko_arg_error_invalid(KO_QSTR_file);
}

// Reads length bytes at offset: OSError EIO when the kit fails, ValueError when the file is short.
void read_exactly(vyl_file_obj_t *file, uint32_t offset, uint8_t *buf, uint32_t length) {
    // The seek comes first because the file position is shared with every other read of this file
    // object.
    f_lseek(&file->fp, offset);
    UINT got = 0;
    if (f_read(&file->fp, buf, length, &got) != FR_OK) {
        ko_raise_OSError(EIO);
    }
    if (got != length) {
        raise_invalid_file();
    }
}

// Bit counts whose pixels the row layout and the 32-bit read can address.
bool readable_depth(uint32_t bits_per_pixel) {
    // Deeper pixels go up to 39 bits because bytes_per_pixel rounds down: 39 / 8 is 4, which still
    // fits the four-byte buffer in get_pixel. Zero is refused, which keeps the division in
    // pixels_per_byte defined.
    return (bits_per_pixel >= 1 && bits_per_pixel <= 8) || (bits_per_pixel >= 16 && bits_per_pixel < 40);
}

// Depths below 8 bits still need one whole byte read, from which get_pixel then cuts the pixel.
uint32_t bytes_per_pixel(uint32_t bits_per_pixel) {
    return bits_per_pixel >= 8 ? bits_per_pixel / 8 : 1;
}

// Gives 0 for depths above 8 bits (8 / 16 is 0), and get_pixel takes that as the sign to address
// whole pixels instead of parts of a byte.
uint32_t pixels_per_byte(uint32_t bits_per_pixel) {
    return 8 / bits_per_pixel;
}

// get_pixel packs direct-colour pixels with red in bits 16 to 23, green in 8 to 15 and blue in 0
// to 7, so the converter is set up for RGB888 input.
displayio_colorconverter_t *new_rgb888_converter(void) {
    displayio_colorconverter_t *converter = ko_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
    common_hal_displayio_colorconverter_construct(converter, false, DISPLAYIO_COLORSPACE_RGB888);
    return converter;
}

displayio_palette_t *read_palette(vyl_file_obj_t *file, const uint8_t *header, uint32_t header_size,
                                  uint32_t bits_per_pixel) {
    uint32_t color_count = header_size >= 40 ? read_word(header, 23) : 0;
    // Larger counts would overflow the table's 16-bit size; an image names at most 2^bits colours.
    if (color_count > 16383) {
        raise_invalid_file();
    }
    // The depth is at most 8 here, so this is between 2 and 256 and the palette covers every index
    // a pixel can hold when the header gives no count.
    uint32_t possible = 1u << bits_per_pixel;
    if (color_count == 0 || color_count > possible) {
        color_count = possible;
    }
    displayio_palette_t *palette = ko_obj_malloc(displayio_palette_t, &displayio_palette_type);
    // Only a header that names exactly one colour gets here, since the fallback count is at least
    // 2. The file's table is not read; index 0 becomes black and index 1 white.
    if (color_count == 1) {
        common_hal_displayio_palette_construct(palette, 2, false);
        common_hal_displayio_palette_set_color(palette, 0, 0x000000);
        common_hal_displayio_palette_set_color(palette, 1, 0xffffff);
        return palette;
    }
    common_hal_displayio_palette_construct(palette, static_cast<uint16_t>(color_count), false);
    uint32_t bytes = color_count * 4;
    uint8_t *table = static_cast<uint8_t *>(m_malloc_without_collect(bytes));
    // The colour table starts right after the two headers, for example at byte 54 for a 40-byte
    // DIB header.
    f_lseek(&file->fp, 14 + header_size);
    UINT got = 0;
    if (f_read(&file->fp, table, bytes, &got) != FR_OK) {
        ko_raise_OSError(EIO);
    }
    if (got != bytes) {
        ko_raise_ValueError(KO_ERROR_TEXT("Unable to read color palette data"));
    }
    for (uint32_t i = 0; i < color_count; i++) {
        // Each entry takes four bytes, blue first, so bytes 10 20 30 00 (hex) become 0x00302010.
        // The index 2 * i steps four bytes because read_word counts in 16-bit units.
        common_hal_displayio_palette_set_color(palette, i, read_word(table, 2 * i));
    }
    m_free(table);
    return palette;
}

}  // namespace

// Reads the headers in two steps, then picks the shader and row stride that get_pixel depends on.
// It raises on a file it can't use, and fields set before that point stay set.
void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, vyl_file_obj_t *file) {
    uint8_t header[HEADER_BYTES];
    self->file = file;
    f_lseek(&file->fp, 0);
    UINT got = 0;
    // 26 bytes are enough to reach the signature and the DIB header size, which decides how much
    // more to read.
    if (f_read(&file->fp, header, 26, &got) != FR_OK) {
        ko_raise_OSError(EIO);
    }
    if (got != 26 || header[0] != 'B' || header[1] != 'M') {
        raise_invalid_file();
    }
    uint32_t header_size = read_word(header, 7);
    // A 12-byte core header lays its fields out differently; it is refused like any other size.
    if (header_size != 40 && header_size != 108 && header_size != 124) {
        ko_raise_ValueError_varg(
            KO_ERROR_TEXT("Only Windows format, uncompressed BMP supported: given header size is %d"),
            static_cast<int>(header_size));
    }
    // The size was checked above, so at most 26 + 112 = 138 bytes are filled, exactly the buffer's
    // length.
    read_exactly(file, 26, header + 26, header_size - 12);
    uint32_t compression = read_word(header, 15);
    // Accepts 0, plain pixels, and 3, pixels described by bit masks.
    if (compression != 0 && compression != 3) {
        ko_raise_ValueError(KO_ERROR_TEXT("RLE-compressed BMP not supported"));
    }
    uint32_t bits_per_pixel = header[28];
    if (!readable_depth(bits_per_pixel)) {
        raise_invalid_file();
    }
    self->data_offset = static_cast<uint16_t>(read_word(header, 5));
    self->bitfield_compressed = compression == 3;
    self->bits_per_pixel = static_cast<uint8_t>(bits_per_pixel);
    self->width = static_cast<uint16_t>(read_word(header, 9));
    self->height = static_cast<uint16_t>(read_word(header, 11));

    if (bits_per_pixel == 16) {
        self->colorconverter = new_rgb888_converter();
        // Headers of 108 or 124 bytes already hold the masks at byte 54, so they are taken from
        // there even when the compression field is 0.
        if (header_size >= 56 || self->bitfield_compressed) {
            if (header_size < 56) {
                // The masks follow a 40-byte header in the file.
                read_exactly(file, 54, header + 54, 12);
            }
            self->r_bitmask = read_word(header, 27);
            self->g_bitmask = read_word(header, 29);
            self->b_bitmask = read_word(header, 31);
        } else {
            // Without masks a 16-bit pixel is laid out as five bits each of red, green and blue,
            // with the top bit unused.
            self->r_bitmask = 0x7c00;
            self->g_bitmask = 0x03e0;
            self->b_bitmask = 0x001f;
        }
    } else if (bits_per_pixel <= 8) {
        self->palette = read_palette(file, header, header_size, bits_per_pixel);
    } else {
        self->colorconverter = new_rgb888_converter();
    }

    uint32_t width = self->width;
    if (bits_per_pixel > 8) {
        // Rows are padded to a multiple of four bytes: 5 pixels of 3 bytes make 15, stored as 16.
        self->stride = static_cast<uint16_t>((width * bytes_per_pixel(bits_per_pixel) + 3) & ~3u);
    } else {
        // Rounds the row up to 32 bits before turning it into bytes: 10 pixels of 4 bits are 40
        // bits, rounded to 64, giving 8 bytes.
        self->stride = static_cast<uint16_t>(((width * bits_per_pixel + 31) & ~31u) / 8);
    }
}

// Returns a palette index for depths up to 8 bits and a colour for deeper ones. Nothing raises
// here: a position outside the image or a failed read gives 0.
uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y) {
    if (x < 0 || x >= self->width || y < 0 || y >= self->height) {
        return 0;
    }
    uint32_t bits = self->bits_per_pixel;
    uint32_t per_byte = pixels_per_byte(bits);
    uint32_t bytes = bytes_per_pixel(bits);
    // Rows are stored bottom up, so y = 0 of a 10-row image is the tenth row in the file.
    uint32_t location = self->data_offset + static_cast<uint32_t>(self->height - y - 1) * self->stride +
                        (per_byte == 0 ? x * bytes : x / per_byte);
    f_lseek(&self->file->fp, location);
    // Zeroed because fewer than four bytes are usually read, and read_word below combines all
    // four.
    uint8_t raw[4] = {0, 0, 0, 0};
    UINT got = 0;
    if (f_read(&self->file->fp, raw, bytes, &got) != FR_OK) {
        return 0;
    }
    uint32_t value = read_word(raw, 0);
    if (bytes == 1) {
        uint32_t offset = (x % per_byte) * bits;
        // The leftmost pixel sits in the high bits. At 4 bits, x = 2 shifts by 4 and takes the
        // high half of the byte, while x = 3 shifts by 0 and takes the low half.
        return (value >> (8 - bits - offset)) & ((1u << bits) - 1);
    }
    if (bytes == 2) {
        uint32_t r, g, b;
        // The green mask alone tells six-bit green from five-bit green. Both branches leave green
        // as a six-bit value, with a zero low bit in the five-bit case, so one packing line serves
        // both.
        if (self->g_bitmask == 0x07e0) {
            r = (value & self->r_bitmask) >> 11;
            g = (value & self->g_bitmask) >> 5;
        } else {
            r = (value & self->r_bitmask) >> 10;
            g = (value & self->g_bitmask) >> 4;
        }
        b = value & self->b_bitmask;
        // Moves each channel to the top of its byte. With the default masks 0x7fff gives r = 31, g
        // = 62, b = 31 and so 0xf8f8f8.
        return (r & 0xff) << 19 | (g & 0xff) << 10 | (b & 0xff) << 3;
    }
    if (bytes == 4 && self->bitfield_compressed) {
        // Drops the top byte, which is not part of the RGB888 colour.
        return value & 0xffffff;
    }
    return value;
}

uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self) {
    return self->width;
}

uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self) {
    return self->height;
}

// Both kinds of shader share the union's storage, so one pointer returns whichever the constructor
// chose: a palette up to 8 bits per pixel, a colour converter above.
ko_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self) {
    return KO_OBJ_FROM_PTR(self->pixel_shader_base);
}
