// terminalio.Terminal: the type record and the terminal operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared-module/terminalio/Terminal.h"

extern const ko_obj_type_t terminalio_terminal_type;

// status_bar may be null; a status bar without cells counts as none.
void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self, displayio_tilegrid_t *scroll_area,
                                              ko_obj_t font, displayio_tilegrid_t *status_bar);
// Takes all len bytes (never more) and draws them; errcode is never written.
size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len,
                                            int *errcode);
uint16_t common_hal_terminalio_terminal_get_cursor_x(terminalio_terminal_obj_t *self);
uint16_t common_hal_terminalio_terminal_get_cursor_y(terminalio_terminal_obj_t *self);
bool common_hal_terminalio_terminal_ready_to_tx(terminalio_terminal_obj_t *self);
