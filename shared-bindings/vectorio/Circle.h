// vectorio.Circle: the type record and the geometry operations.
#pragma once

#include <cstdint>

#include "shared-module/displayio/area.h"
#include "shared-module/vectorio/Circle.h"

extern const ko_obj_type_t vectorio_circle_type;

void common_hal_vectorio_circle_construct(vectorio_circle_t *self, uint16_t radius, uint16_t color_index);
void common_hal_vectorio_circle_set_on_dirty(void *circle, vectorio_event_t on_dirty);
uint32_t common_hal_vectorio_circle_get_pixel(ko_obj_t circle, int16_t x, int16_t y);
void common_hal_vectorio_circle_get_area(ko_obj_t circle, displayio_area_t *out_area);
int16_t common_hal_vectorio_circle_get_radius(vectorio_circle_t *self);
void common_hal_vectorio_circle_set_radius(vectorio_circle_t *self, int16_t radius);
uint16_t common_hal_vectorio_circle_get_color_index(vectorio_circle_t *self);
void common_hal_vectorio_circle_set_color_index(vectorio_circle_t *self, uint16_t color_index);
// The Circle's VectorShape; circle may be an instance of a Python subclass.
ko_obj_t common_hal_vectorio_circle_get_draw_protocol(ko_obj_t circle);
