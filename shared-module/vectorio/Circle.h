// A filled disc around the shape's position.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/vectorio/__init__.h"

struct vectorio_circle_t {
    ko_obj_base_t base;
    uint16_t radius;       // read as int16
    uint16_t color_index;  // plus 1; 0 draws nothing
    vectorio_event_t on_dirty;
    ko_obj_t draw_protocol_instance;
};
