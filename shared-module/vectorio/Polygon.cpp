// A polygon's points, area and pixels (by winding number) for the VectorShape that draws it.
#include "shared-bindings/vectorio/Polygon.h"

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Keeps a polygon as a flat array of 16-bit coordinates and works out its bounding box and the
// colour value at a point from that array. Both the constructor and set_points fill the array
// through _clobber_points_list, which checks and converts a Python list of tuples. The array and
// its length change together, and a length of 0 stands for a polygon that draws nothing. A change
// of points or colour is stored first and then announced through on_dirty.
vectorio_polygon_t *polygon_of(ko_obj_t polygon) {
    return static_cast<vectorio_polygon_t *>(KO_OBJ_TO_PTR(polygon));
}

// The stored length counts two entries a point in 16 bits.
constexpr size_t MAX_POINTS = 32767;

void _clobber_points_list(vectorio_polygon_t *self, ko_obj_t points_tuple_list) {
    size_t n;
    ko_obj_t *items;
    ko_obj_list_get(points_tuple_list, &n, &items);
    // A copy: converting the points may run Python code that changes the list.
    items = ko_obj_copy_items(n, items);
    // Both length checks come before the old array is touched, so a list of the wrong length
    // leaves the polygon as it was.
    if (n <= 2) {
        ko_raise_TypeError(KO_ERROR_TEXT("Polygon needs at least 3 points"));
    }
    ko_arg_validate_length_max(n, MAX_POINTS, KO_QSTR_points);
    // Four bytes a point: two int16 coordinates. The old block is reused or replaced, so the old
    // points are given up from here on.
    void *store = gc_realloc(self->points_list, 4 * n, true);
    if (store == nullptr) {
        m_malloc_fail(4 * n);
    }
    // The polygon stays empty while the points are converted. If an item raises, or Python code
    // run by the conversion looks at the polygon, it finds no points rather than a half-filled
    // array.
    self->points_list = nullptr;
    self->len = 0;
    int16_t *points = static_cast<int16_t *>(store);
    for (size_t i = 0; i < n; i++) {
        ko_arg_validate_type(items[i], &ko_type_tuple, KO_QSTR_point);
        size_t len;
        ko_obj_t *xy;
        ko_obj_tuple_get(items[i], &len, &xy);
        ko_arg_validate_length(len, 2, KO_QSTR_point);
        ko_int_t x = ko_arg_validate_int_range(ko_arg_validate_type_int(xy[0], KO_QSTR_x), -32768, 32767, KO_QSTR_x);
        ko_int_t y = ko_arg_validate_int_range(ko_arg_validate_type_int(xy[1], KO_QSTR_y), -32768, 32767, KO_QSTR_y);
        points[2 * i] = static_cast<int16_t>(x);
        points[2 * i + 1] = static_cast<int16_t>(y);
    }
    self->points_list = points;
    // At most 2 * 32767 = 65534, which fits the 16-bit length.
    self->len = static_cast<uint16_t>(2 * n);
}

// Which side of the edge from (x1, y1) to (x2, y2) the point lies on; exact for every int16 input.
int64_t line_side(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t px, int16_t py) {
    // Coordinate differences reach 65535 and their product 4294836225, too large for a signed
    // 32-bit int. For the edge (0, 0) to (0, 10) and the point (-3, 5) the result is -3 * 10 - 5 *
    // 0 = -30: negative means that an edge of rising y passes to the right of the point. For an
    // edge of falling y the sign is reversed.
    return static_cast<int64_t>(px - x1) * (y2 - y1) - static_cast<int64_t>(py - y1) * (x2 - x1);
}

}  // namespace

void common_hal_vectorio_polygon_construct(vectorio_polygon_t *self, ko_obj_t points_list, uint16_t color_index) {
    self->points_list = nullptr;
    self->len = 0;
    self->on_dirty.obj = KO_OBJ_NULL;
    self->color_index = static_cast<uint16_t>(color_index + 1);
    _clobber_points_list(self, points_list);
}

ko_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self) {
    // The list and its tuples are new, so changing them does not change the polygon; that takes
    // set_points.
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    for (uint16_t i = 0; i + 1 < self->len; i += 2) {
        ko_obj_t xy[2] = {ko_obj_new_int(self->points_list[i]), ko_obj_new_int(self->points_list[i + 1])};
        ko_obj_list_append(list, ko_obj_new_tuple(2, xy));
    }
    return list;
}

void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, ko_obj_t points_list) {
    _clobber_points_list(self, points_list);
    vectorio_event_notify(&self->on_dirty);
}

void common_hal_vectorio_polygon_set_on_dirty(void *polygon, vectorio_event_t on_dirty) {
    vectorio_event_attach(&static_cast<vectorio_polygon_t *>(polygon)->on_dirty, on_dirty);
}

void common_hal_vectorio_polygon_get_area(ko_obj_t polygon, displayio_area_t *area) {
    vectorio_polygon_t *self = polygon_of(polygon);
    // The box starts inside out, so the first point replaces all four ends.
    area->x1 = 32767;
    area->y1 = 32767;
    area->x2 = -32768;
    area->y2 = -32768;
    for (uint16_t i = 0; i + 1 < self->len; i += 2) {
        int16_t x = self->points_list[i];
        int16_t y = self->points_list[i + 1];
        if (x < area->x1) {
            area->x1 = x;
        }
        if (y < area->y1) {
            area->y1 = y;
        }
        if (x > area->x2) {
            // The largest x and y are stored without adding 1, although the end of an area is
            // excluded. The winding rule draws nothing in the last column or row, so the box still
            // holds each drawn pixel.
            area->x2 = x;
        }
        if (y > area->y2) {
            area->y2 = y;
        }
    }
}

// The nonzero winding rule: an edge counts when the point's row lies in its half-open span of rows
// and the edge passes strictly to the right of the point.
uint32_t common_hal_vectorio_polygon_get_pixel(ko_obj_t polygon, int16_t px, int16_t py) {
    vectorio_polygon_t *self = polygon_of(polygon);
    if (self->len == 0) {
        return 0;
    }
    const int16_t *p = self->points_list;
    int32_t winding = 0;
    // Starting from the last point makes the first pass test the edge that closes the outline.
    int16_t x1 = p[self->len - 2];
    int16_t y1 = p[self->len - 1];
    for (uint16_t i = 0; i + 1 < self->len; i += 2) {
        int16_t x2 = p[i];
        int16_t y2 = p[i + 1];
        // The upper row of an edge belongs to it and the lower one does not, so a corner shared by
        // two edges is not counted twice and a horizontal edge is never counted. In the square (0,
        // 0), (4, 0), (4, 4), (0, 4), the point (0, 2) counts only the right edge and is drawn;
        // (4, 2) counts none and is not.
        if (y1 <= py) {
            if (y2 > py && line_side(x1, y1, x2, y2, px, py) < 0) {
                winding++;
            }
        } else if (y2 <= py && line_side(x1, y1, x2, y2, px, py) > 0) {
            winding--;
        }
        x1 = x2;
        y1 = y2;
    }
    return winding != 0 ? self->color_index : 0;
}

uint16_t common_hal_vectorio_polygon_get_color_index(vectorio_polygon_t *self) {
    return static_cast<uint16_t>(self->color_index - 1);
}

void common_hal_vectorio_polygon_set_color_index(vectorio_polygon_t *self, uint16_t color_index) {
    self->color_index = static_cast<uint16_t>(color_index + 1);
    vectorio_event_notify(&self->on_dirty);
}

ko_obj_t common_hal_vectorio_polygon_get_draw_protocol(ko_obj_t polygon) {
    return polygon_of(ko_obj_cast_to_native_base(polygon, &vectorio_polygon_type))->draw_protocol_instance;
}
