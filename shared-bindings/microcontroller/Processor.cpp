// microcontroller.Processor: the facts of the processor, as read-only properties.
#include <cmath>

#include "py/enum.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/objproperty.h"
#include "shared-bindings/util.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/__init__.h"

// Exposes processor facts to scripts as read-only properties. Each getter ignores self, asks the
// port layer for the current value and turns it into a script object. A getter is wrapped twice,
// first as a function object and then as a property, and the locals table gives that property its
// script name. The type is given no make_new; the constant object at the end is the instance that
// the microcontroller module publishes as cpu.
static ko_obj_t mcu_processor_get_frequency(ko_obj_t self) {
    (void)self;
    return ko_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}
static KO_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_frequency_obj, mcu_processor_get_frequency);
static TW_DEFINE_PROPERTY_GET(mcu_processor_frequency_obj, mcu_processor_get_frequency_obj);

static ko_obj_t mcu_processor_get_reset_reason(ko_obj_t self) {
    (void)self;
    // The port layer's number is looked up among the members built in ResetReason.cpp, so scripts
    // receive a member object and not a bare integer.
    return tw_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
}
static KO_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_reset_reason_obj, mcu_processor_get_reset_reason);
static TW_DEFINE_PROPERTY_GET(mcu_processor_reset_reason_obj, mcu_processor_get_reset_reason_obj);

// NaN marks a reading the port cannot supply. Zero is not such a marker, so 0.0 still comes back
// as a float.
static ko_obj_t float_or_none(float value) {
    return std::isnan(value) ? ko_const_none : ko_obj_new_float(value);
}

static ko_obj_t mcu_processor_get_temperature(ko_obj_t self) {
    (void)self;
    return float_or_none(common_hal_mcu_processor_get_temperature());
}
static KO_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_temperature_obj, mcu_processor_get_temperature);
static TW_DEFINE_PROPERTY_GET(mcu_processor_temperature_obj, mcu_processor_get_temperature_obj);

static ko_obj_t mcu_processor_get_uid(ko_obj_t self) {
    (void)self;
    // Must stay an array: sizeof below gives its full length, but would give only the size of a
    // pointer if this became one.
    uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw_id);
    return ko_obj_new_bytearray(sizeof raw_id, raw_id);
}
static KO_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_uid_obj, mcu_processor_get_uid);
static TW_DEFINE_PROPERTY_GET(mcu_processor_uid_obj, mcu_processor_get_uid_obj);

static ko_obj_t mcu_processor_get_voltage(ko_obj_t self) {
    (void)self;
    return float_or_none(common_hal_mcu_processor_get_voltage());
}
static KO_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_voltage_obj, mcu_processor_get_voltage);
static TW_DEFINE_PROPERTY_GET(mcu_processor_voltage_obj, mcu_processor_get_voltage_obj);

static const ko_rom_map_elem_t mcu_processor_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_frequency), KO_ROM_PTR(&mcu_processor_frequency_obj)},
    {KO_ROM_QSTR(KO_QSTR_reset_reason), KO_ROM_PTR(&mcu_processor_reset_reason_obj)},
    {KO_ROM_QSTR(KO_QSTR_temperature), KO_ROM_PTR(&mcu_processor_temperature_obj)},
    {KO_ROM_QSTR(KO_QSTR_uid), KO_ROM_PTR(&mcu_processor_uid_obj)},
    {KO_ROM_QSTR(KO_QSTR_voltage), KO_ROM_PTR(&mcu_processor_voltage_obj)},
};
static KO_DEFINE_CONST_DICT(mcu_processor_locals_dict, mcu_processor_locals_dict_table);

// The flag goes with the property objects in the table: it makes attribute access run the getter
// and not hand back the property itself.
KO_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, KO_QSTR_Processor, KO_TYPEFLAG_SPECIAL_ACCESSORS, locals_dict,
                         &mcu_processor_locals_dict);

const mcu_processor_obj_t common_hal_mcu_processor_obj = {{&mcu_processor_type}};
