// One device address on a shared I2C bus.
#pragma once

#include <cstdint>

#include "py/obj.h"

// The bus is any object with the methods of a busio.I2C.
struct yarrowby_bus_device_i2cdevice_obj_t {
    ko_obj_base_t base;
    ko_obj_t i2c;
    uint8_t device_address;
};
