// A byte stream over a characteristic; none can be made in this port.
#pragma once

#include "py/obj.h"

struct bleio_characteristic_obj_t;

struct bleio_characteristic_buffer_obj_t {
    ko_obj_base_t base;
    bleio_characteristic_obj_t *characteristic;
    bool deinited;
};
