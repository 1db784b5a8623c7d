#include "ports/zephyr-tw/common-hal/microcontroller/critical.h"

#include "supervisor/shared/safe_mode.h"

static uint32_t nesting_count;

void common_hal_mcu_disable_interrupts(void) {
    ++nesting_count;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    --nesting_count;
}

uint32_t common_hal_mcu_interrupt_nesting(void) {
    return nesting_count;
}

void ko_interrupt_sem_give(void) {
}
