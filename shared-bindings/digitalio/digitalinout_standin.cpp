// Stand-in for the digital lines of drivers until pins and the digitalio module exist: no object
// is a pin yet, so none can become a line.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/runtime.h"

ko_obj_t digitalinout_protocol_from_pin(ko_obj_t pin_or_dio, qstr arg_name, bool allow_none, bool use_port_allocation,
    bool *out_owns_pin) {
    (void)arg_name;
    (void)use_port_allocation;
    *out_owns_pin = false;
    if (allow_none && pin_or_dio == ko_const_none) {
        return ko_const_none;
    }
    ko_raise_TypeError_varg(KO_ERROR_TEXT("'%q' object does not support '%q'"),
        static_cast<qstr>(ko_obj_get_type(pin_or_dio)->name), KO_QSTR_DigitalInOut);
}

digitalinout_result_t digitalinout_switch_to_output(ko_obj_t self_in, bool value, digitalio_drive_mode_t drive_mode) {
    (void)self_in;
    (void)value;
    (void)drive_mode;
    return DIGITALINOUT_OK;
}

int digitalinout_set_value(ko_obj_t self_in, bool value) {
    (void)self_in;
    (void)value;
    return 0;
}

void digitalinout_deinit(ko_obj_t self_in) {
    (void)self_in;
}
