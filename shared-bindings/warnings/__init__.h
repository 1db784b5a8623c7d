// The warnings module: one global action for every warning.
#pragma once

#include "py/obj.h"
#include "py/state.h"

// Carries out the current action: print the line, drop it, or raise the category.
void common_hal_warnings_warn(const char *message, const ko_obj_type_t *category);
void common_hal_warnings_simplefilter(warnings_action_t action);
