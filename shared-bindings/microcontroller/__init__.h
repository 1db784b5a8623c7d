// The microcontroller module's services to the rest of the firmware.
#pragma once

#include <cstdint>

#include "common-hal/microcontroller/Processor.h"
#include "common-hal/microcontroller/critical.h"
#include "py/obj.h"

typedef enum : uint8_t {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
} mcu_runmode_t;

extern const ko_obj_type_t mcu_processor_type;
extern const ko_obj_type_t mcu_reset_reason_type;
extern const ko_obj_type_t mcu_runmode_type;
extern const mcu_processor_obj_t common_hal_mcu_processor_obj;

// Busy-waits in simulated time.
void common_hal_mcu_delay_us(uint32_t delay);
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
// Flushes the drive and resets the board; never returns.
[[noreturn]] void common_hal_mcu_reset(void);
