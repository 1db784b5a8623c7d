// The supervisor's console terminal on the primary display.
#pragma once

#include <cstdint>

// Lays out and starts the console terminal for a display of that size, unless it runs already.
void supervisor_start_terminal(uint16_t width_px, uint16_t height_px);
// Stops the console terminal; nothing when it is not started.
void supervisor_stop_terminal(void);
