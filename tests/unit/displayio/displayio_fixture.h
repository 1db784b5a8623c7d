// A fresh interpreter for each display test, and makers of the display records.
#pragma once

#include <vector>

#include "interp_fixture.h"
#include "py/objlist.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/display_core.h"
#include "supervisor/port_heap.h"

// The makers allocate each record on the interpreter's heap and then run its constructor, so they
// need a running interpreter and their results must not outlive the test. The 512 KiB heap leaves
// room for bitmaps.
class DisplayTest : public InterpTest<512 * 1024> {
public:
    static displayio_bitmap_t *bitmap(uint32_t width, uint32_t height, uint32_t bits) {
        displayio_bitmap_t *b = ko_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
        common_hal_displayio_bitmap_construct(b, width, height, bits);
        return b;
    }
    static displayio_palette_t *palette(uint16_t count) {
        displayio_palette_t *p = ko_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(p, count, false);
        return p;
    }
    static displayio_colorconverter_t *converter(displayio_colorspace_t input = DISPLAYIO_COLORSPACE_RGB888) {
        displayio_colorconverter_t *c = ko_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
        common_hal_displayio_colorconverter_construct(c, false, input);
        return c;
    }
    // A grid over a bitmap cut into tiles of tile_width x tile_height (0: the whole bitmap).
    static displayio_tilegrid_t *grid(displayio_bitmap_t *b, ko_obj_t shader, uint16_t width = 1, uint16_t height = 1,
                                      uint16_t tile_width = 0, uint16_t tile_height = 0, int16_t x = 0, int16_t y = 0) {
        // A tile size of 0 makes the bitmap a single tile, so the default grid of 1 x 1 shows it
        // once and whole.
        if (tile_width == 0) {
            tile_width = b->width;
        }
        if (tile_height == 0) {
            tile_height = b->height;
        }
        displayio_tilegrid_t *g = ko_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
        // The bitmap's tile counts are rounded down: 20 pixels cut into tiles of 8 give 2 tiles,
        // and the last 4 columns belong to none. The signed position is passed on as 16 unsigned
        // bits, so -3 travels as 65533.
        common_hal_displayio_tilegrid_construct(g, KO_OBJ_FROM_PTR(b), static_cast<uint16_t>(b->width / tile_width),
                                                static_cast<uint16_t>(b->height / tile_height), shader, width, height,
                                                tile_width, tile_height, static_cast<uint16_t>(x),
                                                static_cast<uint16_t>(y), 0);
        return g;
    }
    static displayio_group_t *group(uint32_t scale = 1, ko_int_t x = 0, ko_int_t y = 0) {
        displayio_group_t *g = ko_obj_malloc(displayio_group_t, &displayio_group_type);
        common_hal_displayio_group_construct(g, scale, x, y);
        return g;
    }
    static void append(displayio_group_t *g, void *layer) {
        // Inserting at the index equal to the length puts the layer last.
        common_hal_displayio_group_insert(g, common_hal_displayio_group_get_len(g), KO_OBJ_FROM_PTR(layer));
    }
    // x2 and y2 are exclusive, so the width is x2 - x1. The area is not linked to a next one.
    static displayio_area_t area(int16_t x1, int16_t y1, int16_t x2, int16_t y2) { return {x1, y1, x2, y2, nullptr}; }
    static bool same(const displayio_area_t &a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
        // Compares the corners and leaves the next link out, so areas taken from a list can be
        // checked too.
        return a.x1 == x1 && a.y1 == y1 && a.x2 == x2 && a.y2 == y2;
    }
};

// The outer heap, which the console terminal's tile array comes from; made once per process.
inline void outer_heap_once() {
    // A local static in an inline function is one object for the whole program, so its initialiser
    // runs on the first call and not again, whichever test file calls.
    static bool made = [] {
        port_heap_init_silent();
        return true;
    }();
    (void)made;
}

// Prints an area as (x1, y1, x2, y2) in failure messages.
inline std::ostream &operator<<(std::ostream &os, const displayio_area_t &a) {
    return os << "(" << a.x1 << ", " << a.y1 << ", " << a.x2 << ", " << a.y2 << ")";
}

// A display core of 32-bit pixels and a frame in memory that its refreshes land in.
struct TestScreen {
    // Holds the state of the display under test; its address is passed to each core call.
    displayio_display_core_t core = {};
    // One word per pixel, row after row, with rows core.area.x2 words long. Both copy and at step
    // by that length and so agree on where a pixel lies.
    std::vector<uint32_t> frame;
    std::vector<displayio_area_t> areas;  // clipped areas of the last refresh

    TestScreen(uint16_t width, uint16_t height, uint16_t rotation = 0) {
        displayio_display_core_construct(&core, width, height, rotation, 32, false, true, 1, false, false);
        frame.assign(static_cast<size_t>(width) * height, 0);
    }
    // Called by the core with each piece of finished pixels; ctx is the TestScreen that refresh
    // passed in. The pixels are packed to the piece, not to the screen: in a piece from (4, 2) to
    // (8, 5), pixel (5, 3) is word 1 * 4 + 1 = 5. The buffer must be aligned for 32-bit reads.
    static bool copy(void *ctx, const displayio_area_t *piece, const uint8_t *pixels, uint32_t) {
        TestScreen *s = static_cast<TestScreen *>(ctx);
        const uint32_t *words = reinterpret_cast<const uint32_t *>(pixels);
        uint32_t width = displayio_area_width(piece);
        for (int y = piece->y1; y < piece->y2; y++) {
            for (int x = piece->x1; x < piece->x2; x++) {
                s->frame[static_cast<size_t>(y) * s->core.area.x2 + x] =
                    words[(y - piece->y1) * width + (x - piece->x1)];
            }
        }
        return true;
    }
    // Runs one whole refresh in the order start, areas, finish. The list of areas is walked before
    // finish_refresh is called. A failed start leaves just this function, so the calling test goes
    // on with areas empty and the frame as it was.
    void refresh() {
        areas.clear();
        ASSERT_TRUE(displayio_display_core_start_refresh(&core));
        for (displayio_area_t *a = displayio_display_core_get_refresh_areas(&core); a != nullptr; a = a->next) {
            displayio_area_t clipped;
            // Areas that the clip rejects are not recorded. The core is still given the area as
            // listed, not the clipped copy.
            if (displayio_display_core_clip_area(&core, a, &clipped)) {
                areas.push_back(clipped);
            }
            displayio_display_core_refresh_area(&core, a, false, copy, this);
        }
        displayio_display_core_finish_refresh(&core);
    }
    // Reads a pixel from the frame without a range check, so x must be below core.area.x2 and y
    // within the frame.
    uint32_t at(int x, int y) const { return frame[static_cast<size_t>(y) * core.area.x2 + x]; }
};
