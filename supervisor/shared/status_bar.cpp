// The status line: title text on the console and the display, rewritten in the background when asked.
#include "supervisor/shared/status_bar.h"

#include "py/version.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

static bool _suspended;     // across runs: set while boot.py or the raw REPL runs
static bool _forced_dirty;  // across runs: cleared by each update
// Across runs: static, so background_callback_reset keeps it queued.
static background_callback_t status_bar_background_cb;
static bool to_console = true;  // across runs: a program's choice stays after its run
static bool to_display = true;  // across runs: a program's choice stays after its run
static bool written;            // across runs: set by the first update after start-up

static void status_bar_background(void *data) {
    (void)data;
    if (!_suspended && _forced_dirty) {
        supervisor_status_bar_update();
    }
}

void supervisor_status_bar_init(void) {
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    to_console = true;
    to_display = true;
    written = false;
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    _forced_dirty = false;
    written = true;
    bool console_off = !to_console || !serial_connected();
    bool display_off = !to_display;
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

bool supervisor_status_bar_console_enabled(void) {
    return to_console;
}

void supervisor_status_bar_enable_console(bool enabled) {
    to_console = enabled;
}

bool supervisor_status_bar_display_enabled(void) {
    return to_display;
}

void supervisor_status_bar_enable_display(bool enabled) {
    to_display = enabled;
}

bool supervisor_status_bar_written(void) {
    return written;
}
