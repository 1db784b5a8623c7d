// The processor: its clock, readings, why it last reset and its unique identifier.
#pragma once

#include <cstdint>

#include "py/obj.h"
// The reset reason and the unique identifier, which the supervisor asks for too.
#include "supervisor/port.h"

struct mcu_processor_obj_t {
    ko_obj_base_t base;
};

uint32_t common_hal_mcu_processor_get_frequency(void);
float common_hal_mcu_processor_get_temperature(void);
float common_hal_mcu_processor_get_voltage(void);
