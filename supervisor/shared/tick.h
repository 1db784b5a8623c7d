// The supervisor's clock: milliseconds since boot, the tick hold and the millisecond delay.
#pragma once

#include <cstdint>

#include "py/obj.h"

uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
// Waits on the main thread, running background callbacks; returns early once an exception is
// pending, leaving it pending.
void ko_hal_delay_ms(ko_uint_t delay_ms);
// One hold on the 1024 Hz tick; every enable is paired with a disable by the same user.
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
// A background hold: work done on ticks that nothing but other activity gives anything to do (a
// display's refresh). While only such holds keep the tick, an idle board with no input possible
// waits for ever, and leaves.
void supervisor_enable_background_tick(void);
void supervisor_disable_background_tick(void);
// One tick's work, in the tick timer's interrupt context.
void supervisor_tick(void);
