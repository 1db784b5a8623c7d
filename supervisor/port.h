// What the supervisor asks of the port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"

// Saves the reason where the next boot finds it and restarts the board.
[[noreturn]] void port_reset_into_safe_mode(safe_mode_t reason);

// 1/1024-second ticks since boot; subticks, when not null, receives the 1/32768-second remainder
// (0 to 31) of the same reading.
uint64_t port_get_raw_ticks(uint8_t *subticks);
