// A closed outline through a list of points, filled by the nonzero winding rule.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/vectorio/__init__.h"

struct vectorio_polygon_t {
    ko_obj_base_t base;
    int16_t *points_list;  // x0, y0, x1, y1, ...; owned, or null
    uint16_t len;          // int16 entries: twice the point count
    uint16_t color_index;  // plus 1; 0 draws nothing
    vectorio_event_t on_dirty;
    ko_obj_t draw_protocol_instance;
};
