#include "supervisor/shared/status_bar.h"

#include "py/version.h"
#include "shared-module/supervisor/StatusBar.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

static bool _suspended;
static bool _forced_dirty;
static background_callback_t status_bar_background_cb;

static void status_bar_background(void *data) {
    (void)data;
    if (!_suspended && _forced_dirty) {
        supervisor_status_bar_update();
    }
}

void supervisor_status_bar_init(void) {
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    shared_module_supervisor_status_bar_init(&shared_module_supervisor_status_bar_obj);
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    _forced_dirty = false;
    supervisor_status_bar_obj_t *self = &shared_module_supervisor_status_bar_obj;
    shared_module_supervisor_status_bar_updated(self);
    bool console_off = !self->console || !serial_connected();
    bool display_off = !self->display;
    bool console_was = console_off && serial_console_write_disable(true);
    bool display_was = display_off && serial_display_write_disable(true);

    serial_write("\x1b]0;");
    serial_write("\xf0\x9f\x90\x8d");
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(TW_VERSION);
    serial_write("\x1b\\");

    if (console_off) {
        serial_console_write_disable(console_was);
    }
    if (display_off) {
        serial_display_write_disable(display_was);
    }
}

void supervisor_status_bar_clear(void) {
    if (!_suspended) {
        serial_write("\x1b]0;\x1b\\");
    }
}

void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) {
        _forced_dirty = true;
    }
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_suspend(void) {
    _suspended = true;
}

void supervisor_status_bar_resume(void) {
    _suspended = false;
    supervisor_status_bar_request_update(false);
}
