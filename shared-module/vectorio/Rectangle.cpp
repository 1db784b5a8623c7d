// A rectangle's area and pixels for the VectorShape that draws it.
#include "shared-bindings/vectorio/Rectangle.h"

#include "py/objtype.h"

// Answers which box a rectangle fills and which colour value a point has, with points given as
// offsets from its top-left pixel. A result of 0 means that nothing is drawn, so the colour index
// is kept one higher than the caller's and lowered again when read back. The setters store the new
// value before they notify on_dirty, so a listener that asks for the area gets the new size.
static vectorio_rectangle_t *rectangle_of(ko_obj_t rectangle) {
    return static_cast<vectorio_rectangle_t *>(KO_OBJ_TO_PTR(rectangle));
}

static uint16_t magnitude(int16_t v) {
    // The negation is done in int, so -32768 becomes 32768, which fits the unsigned result.
    return static_cast<uint16_t>(v < 0 ? -v : v);
}

void common_hal_vectorio_rectangle_construct(vectorio_rectangle_t *self, uint32_t width, uint32_t height,
                                             uint16_t color_index) {
    self->width = static_cast<uint16_t>(width);
    self->height = static_cast<uint16_t>(height);
    self->color_index = static_cast<uint16_t>(color_index + 1);
}

void common_hal_vectorio_rectangle_set_on_dirty(void *rectangle, vectorio_event_t on_dirty) {
    vectorio_event_attach(&static_cast<vectorio_rectangle_t *>(rectangle)->on_dirty, on_dirty);
}

uint32_t common_hal_vectorio_rectangle_get_pixel(ko_obj_t rectangle, int16_t x, int16_t y) {
    vectorio_rectangle_t *self = rectangle_of(rectangle);
    // The far edges are excluded: width 4 draws x from 0 to 3, and a width or height of 0 draws
    // nothing. The sizes are promoted to int, so the comparison with a signed x or y is exact.
    if (x < 0 || y < 0 || x >= self->width || y >= self->height) {
        return 0;
    }
    return self->color_index;
}

void common_hal_vectorio_rectangle_get_area(ko_obj_t rectangle, displayio_area_t *out_area) {
    vectorio_rectangle_t *self = rectangle_of(rectangle);
    out_area->x1 = 0;
    out_area->y1 = 0;
    // The ends are excluded, as in get_pixel, so the size itself is the end: width 4 gives 0 to 4.
    out_area->x2 = static_cast<int16_t>(self->width);
    out_area->y2 = static_cast<int16_t>(self->height);
}

int16_t common_hal_vectorio_rectangle_get_width(vectorio_rectangle_t *self) {
    return static_cast<int16_t>(self->width);
}

void common_hal_vectorio_rectangle_set_width(vectorio_rectangle_t *self, int16_t width) {
    // A negative width counts by its size and does not move the rectangle to the left: -5 gives
    // the same shape as 5.
    self->width = magnitude(width);
    vectorio_event_notify(&self->on_dirty);
}

int16_t common_hal_vectorio_rectangle_get_height(vectorio_rectangle_t *self) {
    return static_cast<int16_t>(self->height);
}

void common_hal_vectorio_rectangle_set_height(vectorio_rectangle_t *self, int16_t height) {
    self->height = magnitude(height);
    vectorio_event_notify(&self->on_dirty);
}

uint16_t common_hal_vectorio_rectangle_get_color_index(vectorio_rectangle_t *self) {
    return static_cast<uint16_t>(self->color_index - 1);
}

void common_hal_vectorio_rectangle_set_color_index(vectorio_rectangle_t *self, uint16_t color_index) {
    self->color_index = static_cast<uint16_t>(color_index + 1);
    vectorio_event_notify(&self->on_dirty);
}

ko_obj_t common_hal_vectorio_rectangle_get_draw_protocol(ko_obj_t rectangle) {
    return rectangle_of(ko_obj_cast_to_native_base(rectangle, &vectorio_rectangle_type))->draw_protocol_instance;
}
