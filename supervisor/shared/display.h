// What the supervisor asks of the display core and the e-paper driver: the console terminal on the
// primary display, the status line, the displays' background work and their end-of-run reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Lays out and starts the console terminal for a display of that size, unless it runs already.
void supervisor_start_terminal(uint16_t width_px, uint16_t height_px);
// Stops the console terminal; nothing when it is not started.
void supervisor_stop_terminal(void);

struct terminalio_terminal_obj_t;
extern terminalio_terminal_obj_t supervisor_terminal;
size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len,
    int *errcode);
bool supervisor_terminal_started(void);

void supervisor_status_bar_init(void);
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
void supervisor_status_bar_update(void);
// supervisor.status_bar.
extern const ko_obj_base_t shared_module_supervisor_status_bar_obj;

void displayio_background(void);
void displayio_gc_collect(void);
void reset_displays(void);
void common_hal_displayio_auto_primary_display(void);
ko_obj_t common_hal_displayio_get_primary_display(void);
void common_hal_displayio_set_primary_display(ko_obj_t new_primary_display);

// Ticks until the e-paper display in the first slot may refresh the splash; 0 when none will.
size_t maybe_refresh_epaperdisplay(void);
