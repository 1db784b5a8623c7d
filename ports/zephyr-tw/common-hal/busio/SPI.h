// An SPI bus over one RTOS SPI controller.
#pragma once

#include <cstdint>

#include <zephyr/drivers/spi.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_spi_obj_t {
    ko_obj_base_t base;
    const struct device *spi_device;
    struct k_mutex mutex;
    bool has_lock;
    uint8_t holder;
    // The settings in use and the ones before: a changed setting goes into the other record.
    struct spi_config config[2];
    uint8_t active_config;
    struct k_poll_signal signal;
};
