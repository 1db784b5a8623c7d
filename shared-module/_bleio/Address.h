// A Bluetooth device address: six bytes, least significant first, and one of the four types.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct bleio_address_obj_t {
    ko_obj_base_t base;
    uint8_t type;
    ko_obj_t bytes;
};
