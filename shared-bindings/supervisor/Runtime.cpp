// supervisor.runtime's properties: the console's connection and input, autoreload and the run's reason.
#include "shared-bindings/supervisor/Runtime.h"

#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_leds.h"

// Presents supervisor state as attributes of a single constant object. A getter or setter is
// wrapped in a function object, then in a property, and is finally listed in the type's locals
// table, which is the path an attribute access follows. The functions ignore self, because the
// state belongs to the supervisor functions they call and not to the object. Some properties have
// fixed answers or raise NotImplementedError.
static ko_obj_t supervisor_runtime_get_usb_connected(ko_obj_t self) {
    (void)self;
    return ko_const_false;
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_usb_connected_obj, supervisor_runtime_get_usb_connected);

static ko_obj_t supervisor_runtime_get_serial_connected(ko_obj_t self) {
    (void)self;
    return ko_obj_new_bool(serial_connected());
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_serial_connected_obj, supervisor_runtime_get_serial_connected);

// The count is returned as a small int, so reading the property needs no heap allocation.
static ko_obj_t supervisor_runtime_get_serial_bytes_available(ko_obj_t self) {
    (void)self;
    return ko_obj_new_small_int(static_cast<ko_int_t>(serial_bytes_available()));
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_serial_bytes_available_obj,
                                 supervisor_runtime_get_serial_bytes_available);

// Converts the supervisor's numeric code to the matching supervisor.RunReason member, so programs
// compare against names such as RunReason.STARTUP and never see the number.
static ko_obj_t supervisor_runtime_get_run_reason(ko_obj_t self) {
    (void)self;
    return tw_enum_find(&supervisor_run_reason_type, supervisor_get_run_reason());
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_run_reason_obj, supervisor_runtime_get_run_reason);

// Even reading this property raises, so code that walks over all attributes of the runtime object
// has to expect NotImplementedError here.
static ko_obj_t supervisor_runtime_get_safe_mode_reason(ko_obj_t self) {
    (void)self;
    ko_raise_NotImplementedError(nullptr);
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_safe_mode_reason_obj, supervisor_runtime_get_safe_mode_reason);

static ko_obj_t supervisor_runtime_get_autoreload(ko_obj_t self) {
    (void)self;
    return ko_obj_new_bool(autoreload_is_enabled());
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_autoreload_obj, supervisor_runtime_get_autoreload);

// Accepts any object and goes by its truth value: 1 enables autoreload and 0 disables it.
static ko_obj_t supervisor_runtime_set_autoreload(ko_obj_t self, ko_obj_t state) {
    (void)self;
    if (ko_obj_is_true(state)) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_autoreload_obj, supervisor_runtime_set_autoreload);

// A fixed answer that consults no state; its setter raises, so the value cannot change.
static ko_obj_t supervisor_runtime_get_ble_workflow(ko_obj_t self) {
    (void)self;
    return ko_const_false;
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_ble_workflow_obj, supervisor_runtime_get_ble_workflow);

// Shared by ble_workflow and rgb_status_brightness. Having a setter that raises makes an
// assignment fail with NotImplementedError, where a property without a setter would be reported as
// not writable.
static ko_obj_t supervisor_runtime_set_not_implemented(ko_obj_t self, ko_obj_t value) {
    (void)self;
    (void)value;
    ko_raise_NotImplementedError(nullptr);
}
static KO_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_not_implemented_obj, supervisor_runtime_set_not_implemented);

static ko_obj_t supervisor_runtime_get_rgb_status_brightness(ko_obj_t self) {
    (void)self;
    return ko_obj_new_small_int(get_status_brightness());
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_rgb_status_brightness_obj,
                                 supervisor_runtime_get_rgb_status_brightness);

static ko_obj_t supervisor_runtime_get_display(ko_obj_t self) {
    (void)self;
    return common_hal_displayio_get_primary_display();
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_display_obj, supervisor_runtime_get_display);

// Passes the object on without a check of its own, so what counts as a valid display is decided by
// the displayio function.
static ko_obj_t supervisor_runtime_set_display(ko_obj_t self, ko_obj_t display) {
    (void)self;
    common_hal_displayio_set_primary_display(display);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_display_obj, supervisor_runtime_set_display);

// The three slots are getter, setter and deleter. The deleter is None for every property made
// here, so none of them can be deleted.
#define RUNTIME_PROPERTY(name, getter, setter)                                                                         \
    static const ko_obj_property_t name = {{&ko_type_property}, {(getter), (setter), ko_const_none}}
// Adds the address operator and the object conversion itself, so it takes the bare name of a
// function object. RUNTIME_PROPERTY expects its getter and setter already converted.
#define READ_ONLY(name, getter) RUNTIME_PROPERTY(name, KO_OBJ_FROM_PTR(&getter), ko_const_none)

READ_ONLY(supervisor_runtime_usb_connected_obj, supervisor_runtime_get_usb_connected_obj);
READ_ONLY(supervisor_runtime_serial_connected_obj, supervisor_runtime_get_serial_connected_obj);
READ_ONLY(supervisor_runtime_serial_bytes_available_obj, supervisor_runtime_get_serial_bytes_available_obj);
READ_ONLY(supervisor_runtime_run_reason_obj, supervisor_runtime_get_run_reason_obj);
READ_ONLY(supervisor_runtime_safe_mode_reason_obj, supervisor_runtime_get_safe_mode_reason_obj);
RUNTIME_PROPERTY(supervisor_runtime_autoreload_obj, KO_OBJ_FROM_PTR(&supervisor_runtime_get_autoreload_obj),
                 KO_OBJ_FROM_PTR(&supervisor_runtime_set_autoreload_obj));
// Reading works and gives False, while writing goes to the shared raising setter.
RUNTIME_PROPERTY(supervisor_runtime_ble_workflow_obj, KO_OBJ_FROM_PTR(&supervisor_runtime_get_ble_workflow_obj),
                 KO_OBJ_FROM_PTR(&supervisor_runtime_set_not_implemented_obj));
// The brightness can be read but not set: the getter reports the live value and an assignment
// raises.
RUNTIME_PROPERTY(supervisor_runtime_rgb_status_brightness_obj,
                 KO_OBJ_FROM_PTR(&supervisor_runtime_get_rgb_status_brightness_obj),
                 KO_OBJ_FROM_PTR(&supervisor_runtime_set_not_implemented_obj));
RUNTIME_PROPERTY(supervisor_runtime_display_obj, KO_OBJ_FROM_PTR(&supervisor_runtime_get_display_obj),
                 KO_OBJ_FROM_PTR(&supervisor_runtime_set_display_obj));

// The keys are the attribute names Python sees. A property defined above but not listed here
// cannot be reached.
static const ko_rom_map_elem_t supervisor_runtime_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_usb_connected), KO_ROM_PTR(&supervisor_runtime_usb_connected_obj)},
    {KO_ROM_QSTR(KO_QSTR_serial_connected), KO_ROM_PTR(&supervisor_runtime_serial_connected_obj)},
    {KO_ROM_QSTR(KO_QSTR_serial_bytes_available), KO_ROM_PTR(&supervisor_runtime_serial_bytes_available_obj)},
    {KO_ROM_QSTR(KO_QSTR_run_reason), KO_ROM_PTR(&supervisor_runtime_run_reason_obj)},
    {KO_ROM_QSTR(KO_QSTR_safe_mode_reason), KO_ROM_PTR(&supervisor_runtime_safe_mode_reason_obj)},
    {KO_ROM_QSTR(KO_QSTR_autoreload), KO_ROM_PTR(&supervisor_runtime_autoreload_obj)},
    {KO_ROM_QSTR(KO_QSTR_ble_workflow), KO_ROM_PTR(&supervisor_runtime_ble_workflow_obj)},
    {KO_ROM_QSTR(KO_QSTR_rgb_status_brightness), KO_ROM_PTR(&supervisor_runtime_rgb_status_brightness_obj)},
    {KO_ROM_QSTR(KO_QSTR_display), KO_ROM_PTR(&supervisor_runtime_display_obj)},
};
static KO_DEFINE_CONST_DICT(supervisor_runtime_locals_dict, supervisor_runtime_locals_dict_table);

// The flag marks a type whose table holds properties, so that attribute access runs their getters
// and setters. No make_new is given, so programs cannot create further instances.
KO_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, KO_QSTR_Runtime, KO_TYPEFLAG_SPECIAL_ACCESSORS, locals_dict,
                         &supervisor_runtime_locals_dict);

// The object is just a type pointer and can be const, since there is no per-object state to
// change.
const ko_obj_base_t common_hal_supervisor_runtime_obj = {&supervisor_runtime_type};
