// Whole packets over a characteristic; none can be made in this port.
#pragma once

#include "py/obj.h"

struct bleio_packet_buffer_obj_t {
    ko_obj_base_t base;
    bool deinited;
};
