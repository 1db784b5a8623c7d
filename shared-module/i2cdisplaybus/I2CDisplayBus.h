// The I2C display bus: an I2C bus with control bytes in front of commands and data, and an
// optional reset line.
#pragma once

#include <cstdint>

#include "common-hal/busio/I2C.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

struct i2cdisplaybus_i2cdisplaybus_obj_t {
    ko_obj_base_t base;
    busio_i2c_obj_t *bus;  // the program's I2C object, inline_bus once the bus owns a copy, null after deinit
    busio_i2c_obj_t inline_bus;
    digitalio_digitalinout_obj_t reset;  // typed None without a reset line
    uint16_t address;
    int transfer_error;  // errno of the first failed transfer since it was last taken, 0 when none
};
