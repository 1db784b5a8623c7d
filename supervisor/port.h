// What the supervisor asks of the port.
#pragma once

#include <cstddef>

#include "supervisor/shared/safe_mode.h"

// Saves the reason where the next boot finds it and restarts the board.
[[noreturn]] void port_reset_into_safe_mode(safe_mode_t reason);
