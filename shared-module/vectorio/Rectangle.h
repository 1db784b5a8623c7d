// A filled axis-aligned rectangle with its top-left pixel at the shape's position.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/vectorio/__init__.h"

struct vectorio_rectangle_t {
    ko_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint16_t color_index;  // plus 1; 0 draws nothing
    vectorio_event_t on_dirty;
    ko_obj_t draw_protocol_instance;
};
