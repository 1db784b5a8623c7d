// Nested interrupt masking for the supervisor's critical sections.
#include "ports/zephyr-tw/common-hal/microcontroller/critical.h"

#include <zephyr/irq.h>
#include <zephyr/kernel.h>

static uint32_t nesting_count;  // across runs; reset_port clears a section a run left open
static unsigned int irq_key;    // across runs, with nesting_count

// Given on every keyboard interrupt; nothing in the system takes it yet.
K_SEM_DEFINE(ko_interrupt_sem, 0, 1);  // across runs

void common_hal_mcu_disable_interrupts(void) {
    if (nesting_count == 0) {
        if (!k_is_in_isr()) {
            k_sched_lock();
        }
        irq_key = irq_lock();
    }
    ++nesting_count;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    if (--nesting_count == 0) {
        irq_unlock(irq_key);
        if (!k_is_in_isr()) {
            k_sched_unlock();
        }
    }
}

void common_hal_mcu_reset_interrupts(void) {
    if (nesting_count != 0) {
        nesting_count = 0;
        irq_unlock(irq_key);
        k_sched_unlock();
    }
}

void ko_interrupt_sem_give(void) {
    k_sem_give(&ko_interrupt_sem);
}
