// The board's pins: one constant object per GPIO line, and the pin-state operations, which keep
// no state on this port.
#pragma once

#include <cstdint>

#include <zephyr/drivers/gpio.h>

#include "py/obj.h"

struct mcu_pin_obj_t {
    ko_obj_base_t base;
    const struct device *port;
    gpio_pin_t number;
};

void reset_all_pins(void);
void reset_pin(const mcu_pin_obj_t *pin);
void never_reset_pin_number(uint8_t pin_number);
void claim_pin(const mcu_pin_obj_t *pin);
