// A circle's area and pixels for the VectorShape that draws it.
#include "shared-bindings/vectorio/Circle.h"

#include "py/objtype.h"

// Answers two questions about a disc centred on the origin: which box holds it, and which colour
// value a point has. Points are offsets from the centre, and a result of 0 means that nothing is
// drawn there. The colour index is kept one higher than the caller's, so that index 0 stays
// distinct from that 0. A change of radius or colour is stored first and then announced through
// on_dirty.
static vectorio_circle_t *circle_of(ko_obj_t circle) {
    return static_cast<vectorio_circle_t *>(KO_OBJ_TO_PTR(circle));
}

void common_hal_vectorio_circle_construct(vectorio_circle_t *self, uint16_t radius, uint16_t color_index) {
    self->radius = radius;
    self->on_dirty.obj = KO_OBJ_NULL;
    self->color_index = static_cast<uint16_t>(color_index + 1);
}

void common_hal_vectorio_circle_set_on_dirty(void *circle, vectorio_event_t on_dirty) {
    vectorio_event_attach(&static_cast<vectorio_circle_t *>(circle)->on_dirty, on_dirty);
}

uint32_t common_hal_vectorio_circle_get_pixel(ko_obj_t circle, int16_t x, int16_t y) {
    vectorio_circle_t *self = circle_of(circle);
    int32_t r = static_cast<int16_t>(self->radius);
    // Taken in 32 bits, so that -32768 is no nearer the centre than 32767.
    int32_t ax = x < 0 ? -x : x;
    int32_t ay = y < 0 ? -y : y;
    // (ax + ay) squared is never less than ax * ax + ay * ay, so a point that passes here is
    // inside without a multiplication. With radius 5, (2, 3) passes.
    if (ax + ay <= r) {
        return self->color_index;
    }
    if (ax > r || ay > r) {
        return 0;
    }
    // With radius 5, (3, 4) gives 25 and is drawn, while (4, 4) gives 32 and is not. The box test
    // above keeps ax and ay within 32767, so the sum of squares fits in 32 bits.
    return ax * ax + ay * ay <= r * r ? self->color_index : 0;
}

void common_hal_vectorio_circle_get_area(ko_obj_t circle, displayio_area_t *out_area) {
    int16_t r = static_cast<int16_t>(circle_of(circle)->radius);
    // ~r is -r - 1: radius 5 gives -6 to 6 with the end excluded, which holds the offsets -5 to 5
    // and one blank column and row before them.
    out_area->x1 = static_cast<int16_t>(~r);
    out_area->y1 = static_cast<int16_t>(~r);
    out_area->x2 = static_cast<int16_t>(r + 1);
    out_area->y2 = static_cast<int16_t>(r + 1);
}

int16_t common_hal_vectorio_circle_get_radius(vectorio_circle_t *self) {
    return static_cast<int16_t>(self->radius);
}

void common_hal_vectorio_circle_set_radius(vectorio_circle_t *self, int16_t radius) {
    // A negative radius counts by its size: -5 is stored as 5.
    self->radius = static_cast<uint16_t>(radius < 0 ? -radius : radius);
    vectorio_event_notify(&self->on_dirty);
}

uint16_t common_hal_vectorio_circle_get_color_index(vectorio_circle_t *self) {
    return static_cast<uint16_t>(self->color_index - 1);
}

void common_hal_vectorio_circle_set_color_index(vectorio_circle_t *self, uint16_t color_index) {
    self->color_index = static_cast<uint16_t>(color_index + 1);
    vectorio_event_notify(&self->on_dirty);
}

ko_obj_t common_hal_vectorio_circle_get_draw_protocol(ko_obj_t circle) {
    return circle_of(ko_obj_cast_to_native_base(circle, &vectorio_circle_type))->draw_protocol_instance;
}
