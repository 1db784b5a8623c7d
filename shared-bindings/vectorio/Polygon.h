// vectorio.Polygon: the type record and the geometry operations.
#pragma once

#include <cstdint>

#include "shared-module/displayio/area.h"
#include "shared-module/vectorio/Polygon.h"

extern const ko_obj_type_t vectorio_polygon_type;

// points_list is a list; its points are validated and copied.
void common_hal_vectorio_polygon_construct(vectorio_polygon_t *self, ko_obj_t points_list, uint16_t color_index);
ko_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self);
void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, ko_obj_t points_list);
void common_hal_vectorio_polygon_set_on_dirty(void *polygon, vectorio_event_t on_dirty);
uint32_t common_hal_vectorio_polygon_get_pixel(ko_obj_t polygon, int16_t x, int16_t y);
void common_hal_vectorio_polygon_get_area(ko_obj_t polygon, displayio_area_t *out_area);
uint16_t common_hal_vectorio_polygon_get_color_index(vectorio_polygon_t *self);
void common_hal_vectorio_polygon_set_color_index(vectorio_polygon_t *self, uint16_t color_index);
// The Polygon's VectorShape; polygon may be an instance of a Python subclass.
ko_obj_t common_hal_vectorio_polygon_get_draw_protocol(ko_obj_t polygon);
