// draw_line, draw_polygon and draw_circle, with the dirty area marked once per shape.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shared-bindings/bitmaptools/__init__.h"

// Draws outlines into a bitmap one pixel at a time and reports the touched rectangle once per
// shape. The public calls work out a box that excludes its right and bottom ends and hand it to
// mark_box, while the pixels go through plot, which turns coordinates too large to store into a
// dropped point. Lines and circles mark before drawing; a polygon marks last, because its box is
// known only once the final point has been read. The stepping is done in 32-bit integers, so
// 16-bit inputs cannot overflow it.
static int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

// The shape's box clipped to the bitmap as an area overlap clips it (y only when x overlaps), then
// joined to the dirty area. Corners are worked in 32 bits, so shapes reaching past 32767 keep their
// true box.
static void mark_box(displayio_bitmap_t *destination, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Only the near end is raised and only the far end lowered, so a shape wholly to one side
    // comes out with crossed ends. With a width of 100, a box from 120 to 130 becomes 120 to 100,
    // which the test below takes as no overlap.
    x1 = x1 > 0 ? x1 : 0;
    x2 = x2 < destination->width ? x2 : destination->width;
    if (x1 < x2) {
        y1 = y1 > 0 ? y1 : 0;
        y2 = y2 < destination->height ? y2 : destination->height;
    }
    // When x does not overlap, y is still unclipped and y2 can be 32768, from a coordinate of
    // 32767 plus one. A plain cast would wrap that to -32768; saturating holds it at 32767.
    displayio_area_t box = {saturate16(x1), saturate16(y1), saturate16(x2), saturate16(y2), nullptr};
    displayio_bitmap_set_dirty_area(destination, &box);
}

// A point beyond 16 bits lies off every bitmap: it goes to the store as one the store drops.
static void plot(displayio_bitmap_t *destination, int32_t x, int32_t y, uint32_t value) {
    // A plain cast could wrap a far point back onto the bitmap: a circle at x = -32768 with radius
    // 32767 reaches -65535, which would become column 1.
    bool fits = x >= INT16_MIN && x <= INT16_MAX && y >= INT16_MIN && y <= INT16_MAX;
    displayio_bitmap_write_pixel(destination, fits ? static_cast<int16_t>(x) : -1, fits ? static_cast<int16_t>(y) : -1,
                                 value);
}

// Draws both end points and marks nothing dirty, so the caller has to mark the box. A single
// point, with both ends equal, takes the vertical branch and is plotted once.
static void draw_line(displayio_bitmap_t *destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint32_t value) {
    if (x0 == x1 || y0 == y1) {
        // Along one axis, clipped to the bitmap on that axis.
        bool vertical = x0 == x1;
        int32_t lo = vertical ? y0 : x0;
        int32_t hi = vertical ? y1 : x1;
        if (lo > hi) {
            std::swap(lo, hi);
        }
        int32_t limit = (vertical ? destination->height : destination->width) - 1;
        // A line wholly outside leaves lo above hi and the loop does not run: with limit 9, a span
        // of 20 to 30 becomes 20 to 9. Only the running axis is clipped; a fixed coordinate off
        // the bitmap is left to the store to drop.
        lo = lo < 0 ? 0 : lo;
        hi = hi > limit ? limit : hi;
        for (int32_t i = lo; i <= hi; i++) {
            plot(destination, vertical ? x0 : i, vertical ? i : y0, value);
        }
        return;
    }
    int32_t ax0 = x0, ay0 = y0, ax1 = x1, ay1 = y1;
    // Stepping along the longer axis gives one pixel per step and no gaps. Steep lines are worked
    // with x and y exchanged, and the plot call below exchanges them back.
    bool steep = std::abs(ay1 - ay0) > std::abs(ax1 - ax0);
    if (steep) {
        std::swap(ax0, ay0);
        std::swap(ax1, ay1);
    }
    // Running from the lower end makes a line cover the same pixels whichever end is given first.
    if (ax0 > ax1) {
        std::swap(ax0, ax1);
        std::swap(ay0, ay1);
    }
    int32_t dx = ax1 - ax0;
    int32_t dy = std::abs(ay1 - ay0);
    // Starting at half of dx centres the steps. From (0,0) to (4,2), dx is 4, dy 2 and err 2, and
    // y runs 0, 0, 1, 1, 2. Since dy is at most dx, adding dx once brings err back to zero or
    // more.
    int32_t err = dx / 2;
    int32_t ystep = ay0 < ay1 ? 1 : -1;
    int32_t y = ay0;
    for (int32_t x = ax0; x <= ax1; x++) {
        if (steep) {
            plot(destination, y, x, value);
        } else {
            plot(destination, x, y, value);
        }
        err -= dy;
        if (err < 0) {
            y += ystep;
            err += dx;
        }
    }
}

void common_hal_bitmaptools_draw_line(displayio_bitmap_t *destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                                      uint32_t value) {
    // The box excludes its far ends, hence the plus one; it is added as int, so 32767 does not
    // wrap.
    mark_box(destination, x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, (x0 > x1 ? x0 : x1) + 1, (y0 > y1 ? y0 : y1) + 1);
    draw_line(destination, x0, y0, x1, y1, value);
}

// Element i, read as signed whatever the typecode says; of an 8-byte element its low 32 bits.
static int32_t ith(const void *data, size_t i, size_t element_size) {
    const uint8_t *p = static_cast<const uint8_t *>(data) + i * element_size;
    switch (element_size) {
        case 1: return static_cast<int8_t>(*p);
        case 2: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        default: {
            // Copying the bytes avoids an aligned read through a cast pointer. The first four
            // bytes are the low half of an 8-byte element only on a little-endian machine.
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *destination, const void *xs, const void *ys,
                                         size_t points_len, size_t point_size, uint32_t value, bool close) {
    if (points_len == 0) {
        return;
    }
    // Only the low 16 bits are kept, so 65537 becomes 1. The edges and the box use the same
    // narrowed values and therefore agree.
    int16_t x0 = static_cast<int16_t>(ith(xs, 0, point_size));
    int16_t y0 = static_cast<int16_t>(ith(ys, 0, point_size));
    int16_t xmin = x0, xmax = x0, ymin = y0, ymax = y0;
    int16_t xprev = x0, yprev = y0;
    for (size_t i = 1; i < points_len; i++) {
        int16_t x = static_cast<int16_t>(ith(xs, i, point_size));
        int16_t y = static_cast<int16_t>(ith(ys, i, point_size));
        draw_line(destination, xprev, yprev, x, y, value);
        xmin = x < xmin ? x : xmin;
        xmax = x > xmax ? x : xmax;
        ymin = y < ymin ? y : ymin;
        ymax = y > ymax ? y : ymax;
        xprev = x;
        yprev = y;
    }
    // With a single point this line runs from the point to itself and plots it; left open, a
    // single point draws nothing.
    if (close) {
        draw_line(destination, xprev, yprev, x0, y0, value);
    }
    mark_box(destination, xmin, ymin, xmax + 1, ymax + 1);
}

static void draw_circle(displayio_bitmap_t *destination, int16_t x, int16_t y, int16_t radius, uint32_t value) {
    int32_t xb = 0;
    int32_t yb = radius;
    // Walks one eighth of the circle, xb rising and yb falling, and mirrors it eight ways; d
    // decides when yb drops. Radius 3 starts with d = -3 and gives (0,3), (1,3), (2,2). Radius 0
    // plots the centre, and a negative radius plots nothing.
    int32_t d = 3 - 2 * static_cast<int32_t>(radius);
    while (xb <= yb) {
        plot(destination, x + xb, y + yb, value);
        plot(destination, x - xb, y - yb, value);
        plot(destination, x - xb, y + yb, value);
        plot(destination, x + xb, y - yb, value);
        plot(destination, x + yb, y + xb, value);
        plot(destination, x - yb, y + xb, value);
        plot(destination, x - yb, y - xb, value);
        plot(destination, x + yb, y - xb, value);
        if (d <= 0) {
            d += 4 * xb + 6;
        } else {
            d += 4 * (xb - yb) + 10;
            yb--;
        }
        xb++;
    }
}

void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *destination, int16_t x, int16_t y, int16_t radius,
                                        uint32_t value) {
    mark_box(destination, x - radius, y - radius, x + radius + 1, y + radius + 1);
    draw_circle(destination, x, y, radius, value);
}
