// Digital lines: what drivers that hold control lines (SD cards, display buses) call.
#pragma once

#include "py/obj.h"

typedef enum : uint8_t {
    DRIVE_MODE_PUSH_PULL = 0,
    DRIVE_MODE_OPEN_DRAIN = 1,
} digitalio_drive_mode_t;

typedef enum : uint8_t {
    DIGITALINOUT_OK = 0,
    DIGITALINOUT_PIN_BUSY = 1,
    DIGITALINOUT_INVALID_PULL = 2,
} digitalinout_result_t;

// A new DigitalInOut the caller owns, made from a free pin (None with allow_none); raises
// ValueError or TypeError naming arg_name.
ko_obj_t digitalinout_protocol_from_pin(ko_obj_t pin_or_dio, qstr arg_name, bool allow_none, bool use_port_allocation,
    bool *out_owns_pin);
digitalinout_result_t digitalinout_switch_to_output(ko_obj_t self_in, bool value, digitalio_drive_mode_t drive_mode);
int digitalinout_set_value(ko_obj_t self_in, bool value);
void digitalinout_deinit(ko_obj_t self_in);
