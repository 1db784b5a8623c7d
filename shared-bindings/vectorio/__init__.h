// The draw protocol of vector shapes: the record in a shape type's protocol slot, through which
// groups place, draw and refresh shapes.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct vectorio_draw_protocol_impl_t {
    // Fills only pixels whose mask bit is clear and sets the bits it writes; true when the area
    // is fully covered.
    bool (*draw_fill_area)(ko_obj_t shape, const _displayio_colorspace_t *colorspace, const displayio_area_t *area,
                           uint32_t *mask, uint32_t *buffer);
    bool (*draw_get_dirty_area)(ko_obj_t shape, displayio_area_t *out_area);
    // Null detaches the shape (it then uses an identity transform).
    void (*draw_update_transform)(ko_obj_t shape, const displayio_buffer_transform_t *group_transform);
    void (*draw_finish_refresh)(ko_obj_t shape);
    displayio_area_t *(*draw_get_refresh_areas)(ko_obj_t shape, displayio_area_t *tail);
    void (*draw_set_dirty)(ko_obj_t shape);
    // Answers the previous in-group state.
    bool (*draw_set_in_group)(ko_obj_t shape, bool in_group);
};

struct vectorio_draw_protocol_t {
    uint16_t name;  // KO_QSTR_protocol_draw
    ko_obj_t (*draw_get_protocol_self)(ko_obj_t layer);
    const vectorio_draw_protocol_impl_t *draw_protocol_impl;
};
