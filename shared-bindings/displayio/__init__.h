// The displayio module's functions and the registry operations behind them and the supervisor's
// runtime.display.
#pragma once

#include "py/obj.h"

void common_hal_displayio_release_displays(void);
ko_obj_t common_hal_displayio_get_primary_display(void);
// None forgets the primary display; a display in a slot becomes it; anything else is a TypeError.
void common_hal_displayio_set_primary_display(ko_obj_t new_primary_display);
// At start-up: the first active display becomes primary unless one is chosen.
void common_hal_displayio_auto_primary_display(void);
