// supervisor.status_bar: where the status line goes, the serial console and the display terminal.
// One static object, so a program's choice lasts across runs.
#pragma once

#include "py/obj.h"

struct supervisor_status_bar_obj_t {
    ko_obj_base_t base;
    bool console;
    bool display;
    bool updated;  // a status line has been written since start-up
};

extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

void shared_module_supervisor_status_bar_init(supervisor_status_bar_obj_t *self);
bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self);
// Switching an output first takes the last line off it, then writes the line anew.
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled);
bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled);
void shared_module_supervisor_status_bar_updated(supervisor_status_bar_obj_t *self);
