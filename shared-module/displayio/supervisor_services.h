// What the display core asks of the supervisor: its clock and whether a reload is due.
#pragma once

#include <cstdint>

uint64_t supervisor_ticks_ms64(void);
bool autoreload_ready(void);
