// Stand-in for the display core's services to the supervisor until they exist: no terminal, no
// status line, no displays.
#include "supervisor/shared/display.h"

struct terminalio_terminal_obj_t {
    ko_obj_base_t base;
};
terminalio_terminal_obj_t supervisor_terminal;

size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len,
    int *errcode) {
    (void)self;
    (void)data;
    (void)errcode;
    return len;
}

bool supervisor_terminal_started(void) {
    return false;
}

void supervisor_status_bar_init(void) {
}

void supervisor_status_bar_request_update(bool force_dirty) {
    (void)force_dirty;
}

void supervisor_status_bar_suspend(void) {
}

void supervisor_status_bar_resume(void) {
}

void supervisor_status_bar_update(void) {
}

static KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(status_bar_type, KO_QSTR_StatusBar, KO_TYPEFLAG_NONE);
const ko_obj_base_t shared_module_supervisor_status_bar_obj = {&status_bar_type};

void displayio_background(void) {
}

void displayio_gc_collect(void) {
}

void reset_displays(void) {
}

void common_hal_displayio_auto_primary_display(void) {
}

ko_obj_t common_hal_displayio_get_primary_display(void) {
    return ko_const_none;
}

void common_hal_displayio_set_primary_display(ko_obj_t new_primary_display) {
    (void)new_primary_display;
}
