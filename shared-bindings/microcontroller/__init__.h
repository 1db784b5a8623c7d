// The microcontroller module's services to other modules.
#pragma once

typedef enum {
    RUNMODE_UF2,
    RUNMODE_NORMAL,
    RUNMODE_SAFE_MODE,
    RUNMODE_BOOTLOADER,
} mcu_runmode_t;

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
// Flushes the drive and resets the board; never returns.
[[noreturn]] void common_hal_mcu_reset(void);
