// The board's pins.
#pragma once

// Resets every pin not marked never-reset.
void reset_all_pins(void);
