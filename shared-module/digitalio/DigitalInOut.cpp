// The lines that drivers (SD cards, display buses) make from a pin and drive themselves.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include <cstring>

#include "py/malloc.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "supervisor/port_heap.h"

// Makes a DigitalInOut object from a pin for a driver, then drives the line through that object.
// The caller picks the heap for the record; the pin is checked first, so a refused argument
// allocates nothing. The setters and deinit unwrap the object with native_dio and pass the call to
// the port's functions. A caller that allows None may get None back instead of a line and has to
// tell the two apart.
static digitalio_digitalinout_obj_t *native_dio(ko_obj_t self_in) {
    return static_cast<digitalio_digitalinout_obj_t *>(tw_native_obj(self_in, &digitalio_digitalinout_type));
}

ko_obj_t digitalinout_protocol_from_pin(ko_obj_t pin_or_dio, qstr arg_name, bool allow_none, bool use_port_allocation,
                                        bool *out_owns_pin) {
    *out_owns_pin = false;
    if (allow_none && pin_or_dio == ko_const_none) {
        return ko_const_none;
    }
    // None reaches this test only when it is not allowed, and then fails as a TypeError like other
    // objects that are not pins.
    if (!ko_obj_is_exact_type(pin_or_dio, &mcu_pin_type)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("'%q' object does not support '%q'"),
                                static_cast<qstr>(ko_obj_get_type(pin_or_dio)->name), KO_QSTR_DigitalInOut);
    }
    const mcu_pin_obj_t *pin = allow_none ? validate_obj_is_free_pin_or_none(pin_or_dio, arg_name)
                                          : validate_obj_is_free_pin(pin_or_dio, arg_name);
    digitalio_digitalinout_obj_t *self;
    if (use_port_allocation) {
        self = static_cast<digitalio_digitalinout_obj_t *>(port_malloc(sizeof(digitalio_digitalinout_obj_t), false));
        if (self == nullptr) {
            m_malloc_fail(sizeof(digitalio_digitalinout_obj_t));
        }
        // The outer heap hands out blocks as they were left.
        std::memset(self, 0, sizeof *self);
    } else {
        self = static_cast<digitalio_digitalinout_obj_t *>(m_malloc(sizeof(digitalio_digitalinout_obj_t)));
    }
    self->base.type = &digitalio_digitalinout_type;
    *out_owns_pin = true;
    if (common_hal_digitalio_digitalinout_construct(self, pin) != DIGITALINOUT_OK) {
        // The collector does not manage a block from the port heap, so it must be freed before the
        // raise leaves this function. A block from m_malloc is left to the collector.
        if (use_port_allocation) {
            port_free(self);
        }
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q init failed"), arg_name);
    }
    return KO_OBJ_FROM_PTR(self);
}

digitalinout_result_t digitalinout_switch_to_output(ko_obj_t self_in, bool value, digitalio_drive_mode_t drive_mode) {
    return common_hal_digitalio_digitalinout_switch_to_output(native_dio(self_in), value, drive_mode);
}

int digitalinout_set_value(ko_obj_t self_in, bool value) {
    common_hal_digitalio_digitalinout_set_value(native_dio(self_in), value);
    return 0;
}

void digitalinout_deinit(ko_obj_t self_in) {
    common_hal_digitalio_digitalinout_deinit(native_dio(self_in));
}
