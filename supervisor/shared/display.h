// The supervisor's console terminal on the primary display: the boot splash (console text, the
// mascot and the status line), the built-in font it draws with, and its start and stop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/terminalio/Terminal.h"

extern displayio_bitmap_t supervisor_terminal_font_bitmap;
extern const fontio_builtinfont_t supervisor_terminal_font;
extern displayio_palette_t supervisor_terminal_color;
extern displayio_tilegrid_t supervisor_terminal_scroll_area_text_grid;
extern displayio_tilegrid_t supervisor_terminal_status_bar_text_grid;
extern displayio_tilegrid_t supervisor_glimra_sprite;
extern displayio_group_t tarnwick_splash;
extern terminalio_terminal_obj_t supervisor_terminal;

// Lays out and starts the console terminal for a display of that size, unless it runs already.
void supervisor_start_terminal(uint16_t width_px, uint16_t height_px);
// Stops the console terminal, which then swallows every write; nothing when it is not started.
void supervisor_stop_terminal(void);
bool supervisor_terminal_started(void);
// The console's grids, palettes and splash order back as the console laid them out: a run may
// change them, and its changes end with it.
void supervisor_console_restore(void);
