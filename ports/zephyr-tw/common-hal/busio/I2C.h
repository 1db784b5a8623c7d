// An I2C bus over one RTOS I2C controller.
#pragma once

#include <cstdint>

#include <zephyr/drivers/i2c.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_i2c_obj_t {
    ko_obj_base_t base;
    const struct device *i2c_device;
    struct k_mutex mutex;
    bool has_lock;
    uint8_t holder;
};
