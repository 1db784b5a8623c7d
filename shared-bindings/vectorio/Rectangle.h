// vectorio.Rectangle: the type record and the geometry operations.
#pragma once

#include <cstdint>

#include "shared-module/displayio/area.h"
#include "shared-module/vectorio/Rectangle.h"

// Declares the rectangle's type record with the operations on its size, colour index and geometry.
// The size and colour accessors take the native record, while get_area and get_pixel take a
// generic object handle, so their signatures fit the function table that
// vectorio_vector_shape_make_new fills in for each kind of shape.
extern const ko_obj_type_t vectorio_rectangle_type;

void common_hal_vectorio_rectangle_construct(vectorio_rectangle_t *self, uint32_t width, uint32_t height,
                                             uint16_t color_index);
// Takes an untyped pointer because make_new assigns this function to the same pointer variable as
// the circle and polygon versions; a different signature would no longer fit there.
void common_hal_vectorio_rectangle_set_on_dirty(void *rectangle, vectorio_event_t on_dirty);
uint32_t common_hal_vectorio_rectangle_get_pixel(ko_obj_t rectangle, int16_t x, int16_t y);
void common_hal_vectorio_rectangle_get_area(ko_obj_t rectangle, displayio_area_t *out_area);
int16_t common_hal_vectorio_rectangle_get_width(vectorio_rectangle_t *self);
void common_hal_vectorio_rectangle_set_width(vectorio_rectangle_t *self, int16_t width);
int16_t common_hal_vectorio_rectangle_get_height(vectorio_rectangle_t *self);
void common_hal_vectorio_rectangle_set_height(vectorio_rectangle_t *self, int16_t height);
uint16_t common_hal_vectorio_rectangle_get_color_index(vectorio_rectangle_t *self);
void common_hal_vectorio_rectangle_set_color_index(vectorio_rectangle_t *self, uint16_t color_index);
// The Rectangle's VectorShape; rectangle may be an instance of a Python subclass.
ko_obj_t common_hal_vectorio_rectangle_get_draw_protocol(ko_obj_t rectangle);
