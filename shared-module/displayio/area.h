// Rectangles of pixels and the placement of a layer on a display's native pixel grid.
#pragma once

#include <cstdint>

// Right and bottom exclusive; empty when x1 == x2 or y1 == y2.
struct displayio_area_t {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
    displayio_area_t *next;  // refresh lists only; no operation here reads or writes it
};

// A layer point (u, v) lands at native column x + a * dx and row y + b * dy, where (a, b) is
// (u, v), or (v, u) with transpose_xy.
struct displayio_buffer_transform_t {
    uint16_t x;
    uint16_t y;
    int8_t dx;
    int8_t dy;
    uint8_t scale;
    uint16_t width;
    uint16_t height;
    bool mirror_x;
    bool mirror_y;
    bool transpose_xy;
};

// The placement of a layer in no group.
extern const displayio_buffer_transform_t null_transform;

// v held to a corner's signed 16-bit range: a layer that reaches past the range reaches past every
// display, so its far edge can stop at the range's end without moving what is drawn.
inline int16_t displayio_clamp16(int32_t v) {
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst);
void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy);
// The shift with every corner held to the signed 16-bit range instead of wrapping.
void displayio_area_shift_clamped(displayio_area_t *area, int32_t dx, int32_t dy);
// overlap may be a, never b.
bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *overlap);
bool displayio_area_empty(const displayio_area_t *a);
void displayio_area_canon(displayio_area_t *a);
// u may be a or b.
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u);
uint16_t displayio_area_width(const displayio_area_t *area);
uint16_t displayio_area_height(const displayio_area_t *area);
uint32_t displayio_area_size(const displayio_area_t *area);
bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b);
// original reflected (and transposed) inside whole, about whole's top-left corner.
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy, const displayio_area_t *original,
                                     const displayio_area_t *whole, displayio_area_t *transformed);
