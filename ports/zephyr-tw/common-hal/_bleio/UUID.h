// A Bluetooth UUID, always held in its full 128-bit form, least significant byte first; a
// 16-bit UUID is the Base UUID with its value in bytes 12 (low) and 13 (high).
#pragma once

#include <cstdint>

#include "py/obj.h"

struct bleio_uuid_obj_t {
    ko_obj_base_t base;
    uint8_t uuid128[16];
    uint8_t size;
};

// The Bluetooth Base UUID 00000000-0000-1000-8000-00805F9B34FB, byte 0 first.
extern const uint8_t bleio_uuid_base[16];
