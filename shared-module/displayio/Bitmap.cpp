// Bitmaps: packed pixel values in 32-bit words, with a dirty area for the next refresh.
#include "shared-bindings/displayio/Bitmap.h"

#include "py/malloc.h"
#include "py/runtime.h"

// The storage of a store with no values: not null, so it does not count as deinitialised.
static uint32_t empty_storage[1];  // across runs; never written

// Rounds a row up to whole 32-bit words, so each row starts on a word boundary. Ten values of 4
// bits need 40 bits: (40 + 31) >> 5 gives 2 words, the last 24 bits being padding.
uint32_t displayio_bitmap_stride(uint32_t width, uint32_t bits_per_value) {
    return (width * bits_per_value + 31) >> 5;
}

void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                           uint32_t bits_per_value) {
    common_hal_displayio_bitmap_construct_from_buffer(self, width, height, bits_per_value, nullptr, false);
}

// Without data the bitmap allocates its own words; with data it only points at the caller's, and
// data_alloc stays false so that displayio_bitmap_owns_storage can tell them apart. Handed storage
// must use the same stride, because the pixel functions step from row to row by it.
void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only) {
    self->width = static_cast<uint16_t>(width);
    self->height = static_cast<uint16_t>(height);
    uint32_t stride = displayio_bitmap_stride(width, bits_per_value);
    self->stride = static_cast<uint16_t>(stride);
    self->data_alloc = false;
    if (data == nullptr) {
        size_t bytes = m_array_bytes(static_cast<size_t>(stride) * 4, height);
        // A width or height of zero needs no bytes. Null would read as deinitialised, so the
        // shared placeholder stands in.
        if (bytes == 0) {
            data = empty_storage;
        } else {
            data = static_cast<uint32_t *>(m_malloc_without_collect(bytes));
            self->data_alloc = true;
        }
    }
    self->data = data;
    self->read_only = read_only;
    self->bits_per_value = static_cast<uint8_t>(bits_per_value);
    // The packing needs a depth that divides 8 or is whole bytes of a word.
    if (bits_per_value != 1 && bits_per_value != 2 && bits_per_value != 4 && bits_per_value != 8 &&
        bits_per_value != 16 && bits_per_value != 32) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("Invalid bits per value"));
    }
    uint8_t shift = 0;
    // Finds log2 of the values per byte. At 2 bits, 8 / 2 is 4 and shift ends at 2, so x >> 2
    // picks the byte and x & 3 the place in it. From 8 bits up the loop stops at 0.
    while ((1u << shift) < 8 / bits_per_value) {
        ++shift;
    }
    self->x_shift = shift;
    self->x_mask = (1u << shift) - 1;
    // Masking the depth with 31 avoids a shift by 32, which C++ leaves undefined. A 32-bit store
    // thus gets a bitmask of 0, which the 32-bit paths do not use.
    self->bitmask = static_cast<uint16_t>((1u << (bits_per_value & 31)) - 1);
    // A new bitmap starts wholly dirty, so its first refresh covers all of it.
    self->dirty_area = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
}

void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self) {
    // Grids, tools and memoryviews may still point at the storage: the collector reclaims it.
    self->data = nullptr;
}

// The placeholder counts as owned although data_alloc is false for it, since an empty bitmap was
// not handed any storage.
bool displayio_bitmap_owns_storage(const displayio_bitmap_t *self) {
    return !self->read_only && (self->data_alloc || self->data == empty_storage);
}

bool common_hal_displayio_bitmap_deinited(displayio_bitmap_t *self) {
    return self->data == nullptr;
}

uint16_t common_hal_displayio_bitmap_get_width(displayio_bitmap_t *self) {
    return self->width;
}

uint16_t common_hal_displayio_bitmap_get_height(displayio_bitmap_t *self) {
    return self->height;
}

uint32_t common_hal_displayio_bitmap_get_bits_per_value(displayio_bitmap_t *self) {
    return self->bits_per_value;
}

// Also true for every position once the bitmap is deinitialised, which is what keeps get_pixel and
// write_pixel from using a null pointer.
static bool outside(const displayio_bitmap_t *self, int16_t x, int16_t y) {
    return x < 0 || y < 0 || x >= self->width || y >= self->height || self->data == nullptr;
}

// Values below 8 bits: the leftmost value of a byte takes its most significant bits.
static uint32_t packed_shift(const displayio_bitmap_t *self, int16_t x) {
    uint32_t depth = self->bits_per_value;
    // At 2 bits and x = 5, the value is number 1 in its byte: (4 - 1 - 1) * 2 gives a shift of 4,
    // the second pair of bits from the top.
    return (8 / depth - (x & self->x_mask) - 1) * depth;
}

uint32_t common_hal_displayio_bitmap_get_pixel(displayio_bitmap_t *self, int16_t x, int16_t y) {
    if (outside(self, x, y)) {
        return 0;
    }
    uint32_t *row = self->data + static_cast<size_t>(y) * self->stride;
    switch (self->bits_per_value) {
        case 8: return reinterpret_cast<uint8_t *>(row)[x];
        case 16: return reinterpret_cast<uint16_t *>(row)[x];
        case 32: return row[x];
        default: {
            uint8_t byte = reinterpret_cast<uint8_t *>(row)[x >> self->x_shift];
            return (byte >> packed_shift(self, x)) & self->bitmask;
        }
    }
}

void displayio_bitmap_check_writable(displayio_bitmap_t *self) {
    if (self->read_only) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Read-only"));
    }
}

// Positions outside the store are ignored, but a read-only store raises even for those. Callers
// that use this directly must mark the changed area themselves.
void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    displayio_bitmap_check_writable(self);
    if (outside(self, x, y)) {
        return;
    }
    uint32_t *row = self->data + static_cast<size_t>(y) * self->stride;
    switch (self->bits_per_value) {
        case 8: reinterpret_cast<uint8_t *>(row)[x] = static_cast<uint8_t>(value); return;
        case 16: reinterpret_cast<uint16_t *>(row)[x] = static_cast<uint16_t>(value); return;
        case 32: row[x] = value; return;
        default: {
            // Several values share this byte, so the write clears just the bits of one value and
            // puts the new one in. Extra high bits of value are masked off so they cannot spill
            // into a neighbour.
            uint8_t *byte = reinterpret_cast<uint8_t *>(row) + (x >> self->x_shift);
            uint32_t shift = packed_shift(self, x);
            *byte = static_cast<uint8_t>((*byte & ~(self->bitmask << shift)) | ((value & self->bitmask) << shift));
            return;
        }
    }
}

void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    displayio_bitmap_check_writable(self);
    displayio_area_t area = {x, y, static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 1), nullptr};
    displayio_bitmap_set_dirty_area(self, &area);
    displayio_bitmap_write_pixel(self, x, y, value);
}

void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *dirty_area) {
    displayio_bitmap_check_writable(self);
    // Works on a copy, so the caller's area is left as it was while the corners are put in order
    // and the earlier dirty area is joined in. The result is one rectangle: marking two far
    // corners makes everything between them dirty too.
    displayio_area_t area = *dirty_area;
    displayio_area_canon(&area);
    displayio_area_union(&area, &self->dirty_area, &area);
    displayio_area_t whole = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
    if (!displayio_area_compute_overlap(&whole, &area, &self->dirty_area)) {
        // Nothing of it lies in the store: a clean store stays clean.
        self->dirty_area.x2 = self->dirty_area.x1;
    }
}

void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value) {
    displayio_bitmap_check_writable(self);
    displayio_area_t area = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
    displayio_bitmap_set_dirty_area(self, &area);
    uint32_t word = value;
    uint32_t depth = self->bits_per_value;
    // Repeats the value across a word so that the fill can store whole words. At 4 bits, value 5
    // becomes 0x55555555. As all values in the word are equal, the packing order does not matter.
    if (depth < 32) {
        word = 0;
        for (uint32_t i = 0; i < 32 / depth; i++) {
            word |= (value & self->bitmask) << (32 - (i + 1) * depth);
        }
    }
    if (self->data == nullptr) {
        return;
    }
    // Covers the padding at the end of each row as well.
    size_t words = static_cast<size_t>(self->stride) * self->height;
    for (size_t i = 0; i < words; i++) {
        self->data[i] = word;
    }
}

displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail) {
    // Equal x1 and x2 mean clean, the state that finish_refresh sets.
    if (self->dirty_area.x1 == self->dirty_area.x2 || self->read_only) {
        return tail;
    }
    // Links the bitmap's own record into the list instead of a copy, so the area must stay
    // unchanged until the refresh has used it.
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

void displayio_bitmap_finish_refresh(displayio_bitmap_t *self) {
    if (self->read_only) {
        return;
    }
    self->dirty_area.x1 = 0;
    self->dirty_area.x2 = 0;
}

int common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    // A non-zero return refuses the request. Reading a read-only store through a buffer is still
    // allowed.
    if ((flags & KO_BUFFER_WRITE) && self->read_only) {
        return 1;
    }
    bufinfo->buf = self->data;
    // The length counts whole rows with their padding, so a reader has to step by the stride and
    // not by the width.
    bufinfo->len = static_cast<size_t>(self->stride) * 4 * self->height;
    bufinfo->typecode = self->bits_per_value == 16 ? 'H' : self->bits_per_value == 32 ? 'I' : 'B';
    return 0;
}
