// What the supervisor asks of the port beneath it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/korinport.h"
#include "py/obj.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/safe_mode.h"

// Start-up: the main thread's priority and the tick timer; the port's safe-mode verdict.
safe_mode_t port_init(void);
// The end of every interpreter run; counts runs for the simulator's run limit.
void reset_port(void);
[[noreturn]] void reset_cpu(void);

// Bounds of the running thread's stack.
uint32_t *port_stack_get_limit(void);
uint32_t *port_stack_get_top(void);

// A word kept across a reset (none on this board), the boot button, boot information and extra
// collector roots.
void port_set_saved_word(uint32_t value);
uint32_t port_get_saved_word(void);
bool port_boot_button_pressed(void);
void port_boot_info(void);
void port_gc_collect(void);

// The board's name, as board.board_id gives it and the boot banner prints it.
extern const char port_board_id[];

// Frees a block of either heap.
void tarnwick_free_obj(ko_obj_t obj);

// The supervisor's queues and counters share state with interrupts under the core's critical
// section (common_hal_mcu_disable_interrupts and common_hal_mcu_enable_interrupts, py/korinport.h).

// The processor: why it last reset, and its unique identifier (the device id padded with zero
// bytes to COMMON_HAL_MCU_PROCESSOR_UID_LENGTH).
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
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]);

// The serial number of a volume being formatted: four bytes of the random source, or while that
// fails the first four of the processor's unique identifier, read as one word in memory order.
uint32_t port_make_volume_id(void);

// Time: raw ticks of 1/1024 s, with the remainder in 1/32768 s.
uint64_t port_get_raw_ticks(uint8_t *subticks);
void port_enable_tick(void);
void port_disable_tick(void);
// Whether the running tick is held only for background work (supervisor_enable_background_tick).
void port_set_tick_background(bool background);
// The next idle ends no later than ticks raw ticks from now.
void port_interrupt_after_ticks(uint32_t ticks);
// Blocks the main thread until a wake request or the requested wake-up time.
void port_idle_until_interrupt(void);
// Posts a wake request; callable from interrupt context.
void port_wake_main_task(void);

// Background hooks: every run of the callback queue, and around the supervisor's background tick.
void port_background_task(void);
void port_start_background_tick(void);
void port_background_tick(void);
void port_finish_background_tick(void);
