// replace_color, fill_region and boundary_fill.
#include "py/korinport.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/displayio/Bitmap.h"

// Recolours pixels in three ways: by value over the whole bitmap, by rectangle, and by spreading
// from a start point to the touching pixels of one colour. The rectangle fill clips first, marks
// the area and then writes; the spreading fill marks at the end, because its extent is known only
// then. Its points wait in a list on the collected heap.
void common_hal_bitmaptools_replace_color(displayio_bitmap_t *destination, uint32_t old_color, uint32_t new_color) {
    for (int16_t x = 0; x < destination->width; x++) {
        for (int16_t y = 0; y < destination->height; y++) {
            if (common_hal_displayio_bitmap_get_pixel(destination, x, y) == old_color) {
                displayio_bitmap_write_pixel(destination, x, y, new_color);
            }
        }
    }
}

void common_hal_bitmaptools_fill_region(displayio_bitmap_t *destination, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                                        uint32_t value) {
    displayio_area_t area = {x1, y1, x2, y2, nullptr};
    // The corners may come in either order; they are sorted before the overlap and the loops,
    // which need x1 below x2. The far ends are excluded, so equal corners fill nothing.
    displayio_area_canon(&area);
    displayio_area_t whole = {0, 0, static_cast<int16_t>(destination->width), static_cast<int16_t>(destination->height),
                              nullptr};
    displayio_area_compute_overlap(&area, &whole, &area);
    displayio_bitmap_set_dirty_area(destination, &area);
    for (int16_t x = area.x1; x < area.x2; x++) {
        for (int16_t y = area.y1; y < area.y2; y++) {
            displayio_bitmap_write_pixel(destination, x, y, value);
        }
    }
}

static void queue_point(ko_obj_t queue, ko_int_t x, ko_int_t y) {
    ko_obj_t point[] = {ko_obj_new_int(x), ko_obj_new_int(y)};
    ko_obj_list_append(queue, ko_obj_new_tuple(2, point));
}

void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *destination, int16_t x, int16_t y,
                                          uint32_t fill_color_value, uint32_t replaced_color_value) {
    // Released storage reads 0 and keeps nothing: the fill would never see a pixel change.
    check_for_deinit(destination);
    // This value asks for the colour found under the start point. It has to be resolved before the
    // comparison below.
    if (replaced_color_value == 2147483647) {
        replaced_color_value = common_hal_displayio_bitmap_get_pixel(destination, x, y);
    }
    // With equal colours a filled pixel would still match, and neighbours would queue each other
    // without end.
    if (fill_color_value == replaced_color_value) {
        return;
    }
    // First in, first out; a point may be queued more than once and is dropped when taken again.
    ko_obj_t queue = ko_obj_new_list(0, nullptr);
    queue_point(queue, x, y);
    int16_t minx = x, miny = y, maxx = x, maxy = y;
    size_t len;
    ko_obj_t *items;
    // The length is fetched anew each round, because the pop and the appends change it.
    for (ko_obj_list_get(queue, &len, &items); len > 0; ko_obj_list_get(queue, &len, &items)) {
        ko_obj_t *point;
        ko_obj_get_array_fixed_n(ko_obj_list_pop(queue, 0), 2, &point);
        int16_t px = static_cast<int16_t>(ko_obj_get_int(point[0]));
        int16_t py = static_cast<int16_t>(ko_obj_get_int(point[1]));
        // The new colour is itself the record of a visit: a pixel queued by two neighbours is
        // filled the first time and fails this test the second.
        if (common_hal_displayio_bitmap_get_pixel(destination, px, py) != replaced_color_value) {
            continue;
        }
        minx = px < minx ? px : minx;
        maxx = px > maxx ? px : maxx;
        miny = py < miny ? py : miny;
        maxy = py > maxy ? py : maxy;
        displayio_bitmap_write_pixel(destination, px, py, fill_color_value);
        // The edges are tested before queueing, so no neighbour outside the bitmap enters the
        // list.
        if (py > 0) {
            queue_point(queue, px, py - 1);
        }
        if (px > 0) {
            queue_point(queue, px - 1, py);
        }
        if (px + 1 < destination->width) {
            queue_point(queue, px + 1, py);
        }
        if (py + 1 < destination->height) {
            queue_point(queue, px, py + 1);
        }
        // A large fill takes long, so background work and the interrupt check get a turn after
        // each filled pixel.
        background_callback_run_all();
        if (ko_hal_is_interrupted()) {
            return;
        }
    }
    // The extremes are pixels that belong to the fill, so columns 3 to 7 are marked as 3 to 8.
    displayio_area_t area = {minx, miny, static_cast<int16_t>(maxx + 1), static_cast<int16_t>(maxy + 1), nullptr};
    displayio_bitmap_set_dirty_area(destination, &area);
}
