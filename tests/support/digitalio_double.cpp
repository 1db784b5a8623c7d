// Chip-select lines for the card tests and benchmarks until pins exist: a small int names a line
// of GPIO port 0.
#include <zephyr/drivers/gpio.h>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "supervisor/port_heap.h"

// Wraps a small int in an object that carries a pin number, which the switch, set and deinit calls
// unwrap to drive that pin through Zephyr. The object keeps neither direction nor level; those
// live in the GPIO driver. Those calls cast self_in unchecked, so it must be an object made by
// digitalinout_protocol_from_pin.
struct test_line_t {
    ko_obj_base_t base;
    gpio_pin_t pin;
};

static const device *port() {
    return DEVICE_DT_GET(DT_NODELABEL(gpio0));
}

ko_obj_t digitalinout_protocol_from_pin(ko_obj_t pin_or_dio, qstr arg_name, bool allow_none, bool use_port_allocation,
                                        bool *out_owns_pin) {
    (void)allow_none;
    // Raises before anything is allocated, so a wrong type leaves *out_owns_pin unwritten.
    if (!ko_obj_is_small_int(pin_or_dio)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, KO_QSTR_int,
                                static_cast<qstr>(ko_obj_get_type(pin_or_dio)->name));
    }
    test_line_t *line = static_cast<test_line_t *>(use_port_allocation ? port_malloc(sizeof(test_line_t), false)
                                                                       : m_malloc(sizeof(test_line_t)));
    line->base.type = &ko_type_object;
    line->pin = static_cast<gpio_pin_t>(ko_obj_small_int_value(pin_or_dio));
    *out_owns_pin = true;
    return KO_OBJ_FROM_PTR(line);
}

digitalinout_result_t digitalinout_switch_to_output(ko_obj_t self_in, bool value, digitalio_drive_mode_t drive_mode) {
    (void)drive_mode;
    test_line_t *line = static_cast<test_line_t *>(KO_OBJ_TO_PTR(self_in));
    // Direction and first level go in one call, so the line starts at the requested level.
    gpio_pin_configure(port(), line->pin, value ? GPIO_OUTPUT_HIGH : GPIO_OUTPUT_LOW);
    return DIGITALINOUT_OK;
}

int digitalinout_set_value(ko_obj_t self_in, bool value) {
    // Configured without an active-low flag, so true means physically high.
    gpio_pin_set(port(), static_cast<test_line_t *>(KO_OBJ_TO_PTR(self_in))->pin, value);
    return 0;
}

void digitalinout_deinit(ko_obj_t self_in) {
    gpio_pin_configure(port(), static_cast<test_line_t *>(KO_OBJ_TO_PTR(self_in))->pin, GPIO_INPUT);
}
