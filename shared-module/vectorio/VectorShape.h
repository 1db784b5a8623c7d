// The VectorShape: position, shader, group transform and refresh state of one shape, and the
// drawing operations of the draw protocol.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-bindings/vectorio/__init__.h"
#include "shared-module/displayio/area.h"
#include "shared-module/vectorio/__init__.h"

struct vectorio_vector_shape_t {
    ko_obj_base_t base;
    vectorio_ishape_t ishape;
    ko_obj_t pixel_shader;
    int16_t x;
    int16_t y;
    const displayio_buffer_transform_t *absolute_transform;
    displayio_area_t ephemeral_dirty_area;  // covered earlier and to be redrawn; empty when x1 == x2
    displayio_area_t current_area;          // the bounding rectangle on the display
    bool current_area_dirty;
    bool hidden;
    bool in_group;
};

extern const vectorio_draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl;

bool vectorio_vector_shape_fill_area(ko_obj_t vector_shape, const _displayio_colorspace_t *colorspace,
                                     const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
bool vectorio_vector_shape_get_dirty_area(ko_obj_t vector_shape, displayio_area_t *out_area);
void vectorio_vector_shape_update_transform(ko_obj_t vector_shape, const displayio_buffer_transform_t *group_transform);
void vectorio_vector_shape_finish_refresh(ko_obj_t vector_shape);
displayio_area_t *vectorio_vector_shape_get_refresh_areas(ko_obj_t vector_shape, displayio_area_t *tail);
bool vectorio_vector_shape_set_in_group(ko_obj_t vector_shape, bool in_group);
