// The microcontroller's nestable critical section, and the interrupt semaphore.
#pragma once

#include <cstdint>

void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
// Nesting depth of the critical section (0 outside it).
uint32_t common_hal_mcu_interrupt_nesting(void);

// Given on every keyboard interrupt; nothing in the system takes it.
void ko_interrupt_sem_give(void);
