// The displayio module's functions and the registry operations behind them and the supervisor's
// runtime.display.
#pragma once

#include "py/obj.h"
#include "py/qstr.h"

void common_hal_displayio_release_displays(void);
ko_obj_t common_hal_displayio_get_primary_display(void);
// None forgets the primary display; a display in a slot becomes it; anything else is a TypeError.
void common_hal_displayio_set_primary_display(ko_obj_t new_primary_display);
// At start-up: the first active display becomes primary unless one is chosen.
void common_hal_displayio_auto_primary_display(void);

// A layer's position on a display: areas have signed 16-bit corners, so a value past them is
// refused, in the range validator's words, rather than wrapped onto the display.
ko_int_t displayio_validate_position(ko_int_t v, qstr name);
