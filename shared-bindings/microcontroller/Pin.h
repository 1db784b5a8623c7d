// Pins as arguments: the Pin type, its printed name and the checks that constructors apply.
#pragma once

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"
#include "py/print.h"

extern const ko_obj_type_t mcu_pin_type;

// microcontroller.pin, the board file's table of every pin.
extern const ko_obj_module_t mcu_pin_module;

void shared_bindings_microcontroller_pin_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind);

// Each raises naming arg_name: TypeError for anything but a Pin, ValueError for a pin in use.
const mcu_pin_obj_t *validate_obj_is_pin(ko_obj_t obj, qstr arg_name);
const mcu_pin_obj_t *validate_obj_is_free_pin(ko_obj_t obj, qstr arg_name);
// Null for None.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ko_obj_t obj, qstr arg_name);
void assert_pin_free(const mcu_pin_obj_t *pin);

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);
// A null pin is ignored.
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
