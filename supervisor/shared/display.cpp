#include "supervisor/shared/display.h"

// The console terminal arrives with the built-in font; until then displays show no console.
void supervisor_start_terminal(uint16_t width_px, uint16_t height_px) {
    (void)width_px;
    (void)height_px;
}

void supervisor_stop_terminal(void) {}
