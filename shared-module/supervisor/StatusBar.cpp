// The status line's console and display switches: turning one off clears what it shows there.
#include "shared-module/supervisor/StatusBar.h"

#include "shared-bindings/supervisor/StatusBar.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/status_bar.h"

// Across runs; no state of its own.
supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {{&supervisor_status_bar_type}};

// Both setters share this; the three functions passed in must all concern the same output.
static void switch_output(bool enabled, bool (*is_enabled)(void), void (*enable)(bool), void (*take_off)(void)) {
    // Setting the value already in force returns here, with no clearing and no rewrite.
    if (is_enabled() == enabled) {
        return;
    }
    // This comes before enable(), so the old line is removed under the old setting. It runs for
    // switching on as well as off, provided a line has been written.
    if (supervisor_status_bar_written()) {
        take_off();
    }
    enable(enabled);
    // Called after enable(), so that the update works from the new setting.
    supervisor_status_bar_update();
}

// Fits the terminal's clear to the argument-free take_off; it fills the bar with spaces, or does
// nothing when the terminal has no bar.
static void blank_display_status_bar(void) {
    terminalio_terminal_clear_status_bar(&supervisor_terminal);
}

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self) {
    (void)self;
    return supervisor_status_bar_console_enabled();
}

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled) {
    (void)self;
    switch_output(enabled, supervisor_status_bar_console_enabled, supervisor_status_bar_enable_console,
                  supervisor_status_bar_clear);
}

bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self) {
    (void)self;
    return supervisor_status_bar_display_enabled();
}

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled) {
    (void)self;
    switch_output(enabled, supervisor_status_bar_display_enabled, supervisor_status_bar_enable_display,
                  blank_display_status_bar);
}
