// What ties a shape's geometry to the VectorShape that draws it: the shape record the VectorShape
// asks, and the notification a shape sends after it changes.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

typedef void (*get_area_function)(ko_obj_t shape, displayio_area_t *out_area);
// The colour index plus 1 of a point in shape coordinates; 0 outside the shape.
typedef uint32_t (*get_pixel_function)(ko_obj_t shape, int16_t x, int16_t y);

struct vectorio_ishape_t {
    ko_obj_t shape;
    get_area_function get_area;
    get_pixel_function get_pixel;
};

typedef void (*event_function)(ko_obj_t obj);

struct vectorio_event_t {
    ko_obj_t obj;  // null until a VectorShape is attached
    event_function event;
};

inline void vectorio_event_notify(const vectorio_event_t *on_dirty) {
    if (on_dirty->obj != KO_OBJ_NULL) {
        on_dirty->event(on_dirty->obj);
    }
}

// Stores on_dirty in *slot; TypeError "can only have one parent" when a VectorShape is attached.
void vectorio_event_attach(vectorio_event_t *slot, vectorio_event_t on_dirty);
