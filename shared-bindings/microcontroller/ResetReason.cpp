// microcontroller.ResetReason: why the processor last reset.
#include "py/enum.h"
#include "shared-bindings/microcontroller/__init__.h"

// Builds one constant member object for each reset reason, tying a C value to the name scripts
// see. The table then maps those names to the members, and the last macro makes the enum type from
// it. The reset_reason getter in Processor.cpp searches this type by value, so a new reason needs
// a member and a table row.
TW_MAKE_ENUM_VALUE(mcu_reset_reason_type, reset_reason_POWER_ON_obj, RESET_REASON_POWER_ON, KO_QSTR_POWER_ON);
TW_MAKE_ENUM_VALUE(mcu_reset_reason_type, reset_reason_BROWNOUT_obj, RESET_REASON_BROWNOUT, KO_QSTR_BROWNOUT);
TW_MAKE_ENUM_VALUE(mcu_reset_reason_type, reset_reason_SOFTWARE_obj, RESET_REASON_SOFTWARE, KO_QSTR_SOFTWARE);
TW_MAKE_ENUM_VALUE(mcu_reset_reason_type, reset_reason_DEEP_SLEEP_ALARM_obj, RESET_REASON_DEEP_SLEEP_ALARM,
                   KO_QSTR_DEEP_SLEEP_ALARM);
TW_MAKE_ENUM_VALUE(mcu_reset_reason_type, reset_reason_RESET_PIN_obj, RESET_REASON_RESET_PIN, KO_QSTR_RESET_PIN);
TW_MAKE_ENUM_VALUE(mcu_reset_reason_type, reset_reason_WATCHDOG_obj, RESET_REASON_WATCHDOG, KO_QSTR_WATCHDOG);
TW_MAKE_ENUM_VALUE(mcu_reset_reason_type, reset_reason_UNKNOWN_obj, RESET_REASON_UNKNOWN, KO_QSTR_UNKNOWN);
TW_MAKE_ENUM_VALUE(mcu_reset_reason_type, reset_reason_RESCUE_DEBUG_obj, RESET_REASON_RESCUE_DEBUG,
                   KO_QSTR_RESCUE_DEBUG);

// The name is given twice, in the member and as its key here; keep the two alike, or a member
// would carry another name than the attribute that reaches it.
static const ko_rom_map_elem_t mcu_reset_reason_locals_table[] = {
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_POWER_ON, reset_reason_POWER_ON_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_BROWNOUT, reset_reason_BROWNOUT_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_SOFTWARE, reset_reason_SOFTWARE_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_DEEP_SLEEP_ALARM, reset_reason_DEEP_SLEEP_ALARM_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_RESET_PIN, reset_reason_RESET_PIN_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_WATCHDOG, reset_reason_WATCHDOG_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_UNKNOWN, reset_reason_UNKNOWN_obj),
    TW_MAKE_ENUM_MAP_ENTRY(KO_QSTR_RESCUE_DEBUG, reset_reason_RESCUE_DEBUG_obj),
};
// The first argument is the prefix shared by the table above and mcu_reset_reason_type, the type
// the members already point at.
TW_MAKE_ENUM_TYPE(mcu_reset_reason, KO_QSTR_microcontroller, KO_QSTR_ResetReason);
