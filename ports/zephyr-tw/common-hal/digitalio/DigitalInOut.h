// A pin used as a digital line.
#pragma once

#include <cstdint>

#include "ports/zephyr-tw/common-hal/microcontroller/Pin.h"
#include "py/obj.h"

typedef enum : uint8_t {
    DIRECTION_INPUT = 0,
    DIRECTION_OUTPUT = 1,
} digitalio_direction_t;

typedef enum : uint8_t {
    DRIVE_MODE_PUSH_PULL = 0,
    DRIVE_MODE_OPEN_DRAIN = 1,
} digitalio_drive_mode_t;

typedef enum : uint8_t {
    PULL_NONE = 0,
    PULL_UP = 1,
    PULL_DOWN = 2,
} digitalio_pull_t;

// The pin is null once the object is deinitialised.
struct digitalio_digitalinout_obj_t {
    ko_obj_base_t base;
    const mcu_pin_obj_t *pin;
    digitalio_direction_t direction;
    bool value;
    digitalio_drive_mode_t drive_mode;
    digitalio_pull_t pull;
};
