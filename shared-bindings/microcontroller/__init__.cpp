// The microcontroller module: the processor, delays, the critical section and resets.
#include "shared-bindings/microcontroller/__init__.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/RunMode.h"

// Gives scripts the microcontroller functions as thin wrappers that check or convert an argument,
// call the port layer and return None. The globals table joins them with the processor object, the
// pin module and the classes defined in the neighbouring files. Interrupt control is split over
// two separate calls, and a run mode is handed over before the reset it applies to.
static ko_obj_t mcu_delay_us(ko_obj_t delay_obj) {
    // A negative delay would wrap to more than an hour of busy waiting.
    ko_int_t delay = ko_arg_validate_int_min(ko_obj_get_int(delay_obj), 0, KO_QSTR_delay);
    // Relies on the check above: -1 would convert to 4294967295 microseconds, about 71 minutes.
    common_hal_mcu_delay_us(static_cast<uint32_t>(delay));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

// Returns to the script with interrupts still disabled; nothing in this wrapper pairs the call
// with mcu_enable_interrupts.
static ko_obj_t mcu_disable_interrupts(void) {
    common_hal_mcu_disable_interrupts();
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

static ko_obj_t mcu_enable_interrupts(void) {
    common_hal_mcu_enable_interrupts();
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

static ko_obj_t mcu_on_next_reset(ko_obj_t run_mode_obj) {
    mcu_runmode_t run_mode;
    // run_mode has no value until the conversion succeeds. The error call raises, so the line
    // after this block reads it only once it is set.
    if (!mcu_runmode_from_obj(run_mode_obj, &run_mode)) {
        ko_arg_error_invalid(KO_QSTR_run_mode);
    }
    common_hal_mcu_on_next_reset(run_mode);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

static ko_obj_t mcu_reset(void) {
    // Declared noreturn, which is why no object is returned here.
    common_hal_mcu_reset();
}
static KO_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// nvm and watchdog are present as None, so a script can test them without an AttributeError. Pin
// is the class, while pin is the module of pin objects.
static const ko_rom_map_elem_t mcu_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_microcontroller)},
    {KO_ROM_QSTR(KO_QSTR_cpu), KO_ROM_PTR(&common_hal_mcu_processor_obj)},
    {KO_ROM_QSTR(KO_QSTR_delay_us), KO_ROM_PTR(&mcu_delay_us_obj)},
    {KO_ROM_QSTR(KO_QSTR_disable_interrupts), KO_ROM_PTR(&mcu_disable_interrupts_obj)},
    {KO_ROM_QSTR(KO_QSTR_enable_interrupts), KO_ROM_PTR(&mcu_enable_interrupts_obj)},
    {KO_ROM_QSTR(KO_QSTR_on_next_reset), KO_ROM_PTR(&mcu_on_next_reset_obj)},
    {KO_ROM_QSTR(KO_QSTR_reset), KO_ROM_PTR(&mcu_reset_obj)},
    {KO_ROM_QSTR(KO_QSTR_nvm), KO_ROM_NONE},
    {KO_ROM_QSTR(KO_QSTR_watchdog), KO_ROM_NONE},
    {KO_ROM_QSTR(KO_QSTR_ResetReason), KO_ROM_PTR(&mcu_reset_reason_type)},
    {KO_ROM_QSTR(KO_QSTR_RunMode), KO_ROM_PTR(&mcu_runmode_type)},
    {KO_ROM_QSTR(KO_QSTR_Pin), KO_ROM_PTR(&mcu_pin_type)},
    {KO_ROM_QSTR(KO_QSTR_pin), KO_ROM_PTR(&mcu_pin_module)},
    {KO_ROM_QSTR(KO_QSTR_Processor), KO_ROM_PTR(&mcu_processor_type)},
};
static KO_DEFINE_CONST_DICT(mcu_module_globals, mcu_module_globals_table);

// A const object at namespace scope has internal linkage in C++; extern makes this one visible to
// other source files.
extern const ko_obj_module_t microcontroller_module = {{&ko_type_module},
                                                       const_cast<ko_obj_dict_t *>(&mcu_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_microcontroller, microcontroller_module);
