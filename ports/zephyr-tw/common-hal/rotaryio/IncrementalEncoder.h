// A quadrature encoder on two pins, decoded from the pins' edge interrupts.
#pragma once

#include <cstdint>

#include <zephyr/drivers/gpio.h>

#include "ports/zephyr-tw/common-hal/microcontroller/Pin.h"
#include "py/obj.h"

struct rotaryio_incrementalencoder_obj_t;

// The handler reaches its encoder through the record that begins with the RTOS callback.
struct rotaryio_incrementalencoder_gpio_callback_t {
    struct gpio_callback callback;
    rotaryio_incrementalencoder_obj_t *encoder;
};

// pin_a is null once the encoder is deinitialised.
struct rotaryio_incrementalencoder_obj_t {
    ko_obj_base_t base;
    const mcu_pin_obj_t *pin_a;
    const mcu_pin_obj_t *pin_b;
    rotaryio_incrementalencoder_gpio_callback_t callback_a;
    rotaryio_incrementalencoder_gpio_callback_t callback_b;
    uint8_t state;
    int8_t sub_count;
    int8_t divisor;
    ko_int_t position;
    // The list of live encoders, which the end-of-run reset deinitialises.
    rotaryio_incrementalencoder_obj_t *next_live;
};

void incrementalencoder_gpio_callback(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins);
// The end of a run: every encoder still live lets go of its pins and callbacks before the heap
// that holds it is freed.
void rotaryio_reset(void);
