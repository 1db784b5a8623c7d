#include "shared-module/supervisor/StatusBar.h"

#include "shared-bindings/supervisor/StatusBar.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/status_bar.h"

supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {{&supervisor_status_bar_type}, true, true,
    false};

void shared_module_supervisor_status_bar_init(supervisor_status_bar_obj_t *self) {
    self->console = true;
    self->display = true;
    self->updated = false;
}

static void switch_output(supervisor_status_bar_obj_t *self, bool *output, bool enabled, void (*take_off)(void)) {
    if (*output == enabled) {
        return;
    }
    if (self->updated) {
        take_off();
    }
    *output = enabled;
    supervisor_status_bar_update();
}

static void blank_display_status_bar(void) {
    terminalio_terminal_clear_status_bar(&supervisor_terminal);
}

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self) {
    return self->console;
}

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled) {
    switch_output(self, &self->console, enabled, supervisor_status_bar_clear);
}

bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self) {
    return self->display;
}

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled) {
    switch_output(self, &self->display, enabled, blank_display_status_bar);
}

void shared_module_supervisor_status_bar_updated(supervisor_status_bar_obj_t *self) {
    self->updated = true;
}
