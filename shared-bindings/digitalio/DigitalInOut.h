// Digital lines: the Python class, its port layer, and the entry points of drivers that hold
// control lines (SD cards, display buses).
#pragma once

#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

typedef enum : uint8_t {
    DIGITALINOUT_OK = 0,
    DIGITALINOUT_PIN_BUSY = 1,
    DIGITALINOUT_INVALID_PULL = 2,
} digitalinout_result_t;

extern const ko_obj_type_t digitalio_digitalinout_type;

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin);
bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self, bool value,
                                                                         digitalio_drive_mode_t drive_mode);
digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value);
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode);
digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull);
digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self);

// The pin argument of a DigitalInOut: a free Pin, else TypeError or ValueError naming "pin".
const mcu_pin_obj_t *common_hal_digitalio_validate_pin(ko_obj_t obj);

// A new DigitalInOut the caller owns, made from a free pin (None with allow_none), on the outer
// heap with use_port_allocation; raises ValueError, TypeError or MemoryError naming arg_name.
ko_obj_t digitalinout_protocol_from_pin(ko_obj_t pin_or_dio, qstr arg_name, bool allow_none, bool use_port_allocation,
                                        bool *out_owns_pin);
digitalinout_result_t digitalinout_switch_to_output(ko_obj_t self_in, bool value, digitalio_drive_mode_t drive_mode);
int digitalinout_set_value(ko_obj_t self_in, bool value);
void digitalinout_deinit(ko_obj_t self_in);
