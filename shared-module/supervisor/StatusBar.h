// supervisor.status_bar: where the status line goes, the serial console and the display terminal.
// One static object over the status line's writer (supervisor/shared/status_bar.h), which keeps
// the choice, so that it lasts across runs.
#pragma once

#include "py/obj.h"

struct supervisor_status_bar_obj_t {
    ko_obj_base_t base;
};

extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self);
// Switching an output first takes the last line off it, then writes the line anew.
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled);
bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled);
