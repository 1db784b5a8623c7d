// Pin claims and resets; this port tracks none, so each does nothing.
#include "ports/zephyr-tw/common-hal/microcontroller/Pin.h"

#include "shared-bindings/microcontroller/Pin.h"

// Nothing on this port records which pins are claimed or kept across runs.
void reset_all_pins(void) {}

void reset_pin(const mcu_pin_obj_t *pin) {
    (void)pin;
}

void never_reset_pin_number(uint8_t pin_number) {
    (void)pin_number;
}

void claim_pin(const mcu_pin_obj_t *pin) {
    (void)pin;
}

void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) {
    never_reset_pin_number(pin->number);
}

void common_hal_reset_pin(const mcu_pin_obj_t *pin) {
    if (pin != nullptr) {
        reset_pin(pin);
    }
}

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    (void)pin;
    return true;
}
