// The supervisor's clock: milliseconds since boot and the millisecond delay.
#pragma once

#include <cstdint>

#include "py/obj.h"

uint64_t supervisor_ticks_ms64(void);
// Waits on the main thread, running background callbacks; returns early once an exception is
// pending, leaving it pending.
void ko_hal_delay_ms(ko_uint_t delay_ms);
