// The microcontroller's nestable critical section and the interrupt semaphore: the core's side is
// in py/korinport.h (common_hal_mcu_disable_interrupts, common_hal_mcu_enable_interrupts,
// ko_interrupt_sem_give).
#pragma once

#include "py/korinport.h"

// The end of a run: a section the program left open is closed, unmasking interrupts and
// unlocking the scheduler.
void common_hal_mcu_reset_interrupts(void);
