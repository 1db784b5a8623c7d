// Rectangle arithmetic on pixel areas: overlap, union, shifts and the layer's transform.
#include "shared-module/displayio/area.h"

// Does the arithmetic for rectangles whose x1 and y1 are inside and whose x2 and y2 lie just past
// the end, so a width is x2 - x1. Corners are signed 16-bit values, worked out in wider integers
// and then stored back. Results go into an area the caller provides, and no function here touches
// the link that chains areas into refresh lists. Most functions expect x1 <= x2 and y1 <= y2,
// which displayio_area_canon restores after a mirroring.
const displayio_buffer_transform_t null_transform = {0, 0, 1, 1, 1, 0, 0, false, false, false};

// Wraps modulo 65536 instead of clamping: 32770 becomes -32766.
static int16_t s16(int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// Only the corners are copied. The target keeps its next link, so an area already in a list stays
// linked.
void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst) {
    dst->x1 = src->x1;
    dst->y1 = src->y1;
    dst->x2 = src->x2;
    dst->y2 = src->y2;
}

void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy) {
    area->x1 = s16(area->x1 + dx);
    area->y1 = s16(area->y1 + dy);
    area->x2 = s16(area->x2 + dx);
    area->y2 = s16(area->y2 + dy);
}

// Takes 32-bit shifts and clamps each corner, where displayio_area_shift would wrap a far one
// round to the other side.
void displayio_area_shift_clamped(displayio_area_t *area, int32_t dx, int32_t dy) {
    area->x1 = displayio_clamp16(area->x1 + dx);
    area->y1 = displayio_clamp16(area->y1 + dy);
    area->x2 = displayio_clamp16(area->x2 + dx);
    area->y2 = displayio_clamp16(area->y2 + dy);
}

bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *overlap) {
    // Every corner is read before any is stored: overlap may be a.
    int16_t x1 = a->x1 < b->x1 ? b->x1 : a->x1;
    int16_t x2 = a->x2 > b->x2 ? b->x2 : a->x2;
    int16_t y1 = a->y1 < b->y1 ? b->y1 : a->y1;
    int16_t y2 = a->y2 > b->y2 ? b->y2 : a->y2;
    overlap->x1 = x1;
    overlap->x2 = x2;
    // Areas that merely touch do not overlap: 0 to 10 and 10 to 20 give 10 to 10. On this path the
    // y corners are not stored, so the result is of use only when true is returned.
    if (x1 >= x2) {
        return false;
    }
    overlap->y1 = y1;
    overlap->y2 = y2;
    return y1 < y2;
}

// Tests for equal corners only, so an area with swapped corners does not count as empty.
bool displayio_area_empty(const displayio_area_t *a) {
    return a->x1 == a->x2 || a->y1 == a->y2;
}

void displayio_area_canon(displayio_area_t *a) {
    if (a->x1 > a->x2) {
        int16_t t = a->x1;
        a->x1 = a->x2;
        a->x2 = t;
    }
    if (a->y1 > a->y2) {
        int16_t t = a->y1;
        a->y1 = a->y2;
        a->y2 = t;
    }
}

void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u) {
    // An empty area is left out, since its corner would otherwise stretch the union to a place
    // where nothing is.
    if (displayio_area_empty(a)) {
        displayio_area_copy(b, u);
        return;
    }
    if (displayio_area_empty(b)) {
        displayio_area_copy(a, u);
        return;
    }
    // All corners are worked out before any is stored, so u may be a or b.
    int16_t x1 = a->x1 < b->x1 ? a->x1 : b->x1;
    int16_t y1 = a->y1 < b->y1 ? a->y1 : b->y1;
    int16_t x2 = a->x2 > b->x2 ? a->x2 : b->x2;
    int16_t y2 = a->y2 > b->y2 ? a->y2 : b->y2;
    u->x1 = x1;
    u->y1 = y1;
    u->x2 = x2;
    u->y2 = y2;
}

uint16_t displayio_area_width(const displayio_area_t *area) {
    return static_cast<uint16_t>(area->x2 - area->x1);
}

uint16_t displayio_area_height(const displayio_area_t *area) {
    return static_cast<uint16_t>(area->y2 - area->y1);
}

uint32_t displayio_area_size(const displayio_area_t *area) {
    // The cast keeps the product unsigned; even 65535 * 65535 fits in 32 bits.
    return static_cast<uint32_t>(displayio_area_width(area)) * displayio_area_height(area);
}

bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b) {
    return a->x1 == b->x1 && a->y1 == b->y1 && a->x2 == b->x2 && a->y2 == b->y2;
}

// Mirrors original inside whole, then swaps the axes about whole's corner. The result must not be
// stored over original or whole, whose corners are still read after the first store.
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy, const displayio_area_t *original,
                                     const displayio_area_t *whole, displayio_area_t *transformed) {
    if (mirror_x) {
        // Mirroring swaps the ends: in a whole of 10 to 30, the span 12 to 15 becomes 25 to 28.
        transformed->x1 = s16(whole->x1 + whole->x2 - original->x2);
        transformed->x2 = s16(whole->x1 + whole->x2 - original->x1);
    } else {
        transformed->x1 = original->x1;
        transformed->x2 = original->x2;
    }
    if (mirror_y) {
        transformed->y1 = s16(whole->y1 + whole->y2 - original->y2);
        transformed->y2 = s16(whole->y1 + whole->y2 - original->y1);
    } else {
        transformed->y1 = original->y1;
        transformed->y2 = original->y2;
    }
    if (transpose_xy) {
        // The x corners are saved because they are overwritten before the new y corners are made
        // from them. With whole starting at (10, 20), y from 22 to 25 becomes x from 12 to 15.
        int16_t x1 = transformed->x1;
        int16_t x2 = transformed->x2;
        transformed->x1 = s16(whole->x1 + (transformed->y1 - whole->y1));
        transformed->x2 = s16(whole->x1 + (transformed->y2 - whole->y1));
        transformed->y1 = s16(whole->y1 + (x1 - whole->x1));
        transformed->y2 = s16(whole->y1 + (x2 - whole->x1));
    }
}
