// The processor: its clock, readings, why it last reset and its unique identifier.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct mcu_processor_obj_t {
    ko_obj_base_t base;
};

typedef enum : uint8_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
} mcu_reset_reason_t;

#define COMMON_HAL_MCU_PROCESSOR_UID_LENGTH 32

uint32_t common_hal_mcu_processor_get_frequency(void);
float common_hal_mcu_processor_get_temperature(void);
float common_hal_mcu_processor_get_voltage(void);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
// 32 bytes: the device identifier, padded with zero bytes.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]);
