// The text terminal: UTF-8 text drawn as glyph tiles into a scroll area grid, used as a circular
// buffer of rows, and an optional status bar grid that only the OSC 0 sequence writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/TileGrid.h"

// The longest piece a write may end in the middle of: an escape sequence cut off before its last
// looked-at byte (the ESC and eleven more), a UTF-8 character, or an ESC inside an OSC sequence.
constexpr size_t TERMINALIO_PENDING_MAX = 12;

struct terminalio_terminal_obj_t {
    ko_obj_base_t base;
    ko_obj_t font;
    uint16_t cursor_x;
    uint16_t cursor_y;                  // a tile row of the scroll area, not a screen row
    displayio_tilegrid_t *scroll_area;  // null while stopped
    displayio_tilegrid_t *status_bar;   // null when there is none
    uint16_t status_x;
    uint16_t status_y;
    uint16_t first_row;
    uint16_t vt_scroll_top;
    uint16_t vt_scroll_end;
    uint16_t osc_command;
    bool in_osc_command;
    // The start of a sequence or character that the last write ended inside, completed by the next.
    uint8_t pending_len;
    uint8_t pending[TERMINALIO_PENDING_MAX];
    bool busy;  // while a write runs: an on-disk font's glyph may be read from a device written in Python
};

// 0xFFFF: the font has no glyph for the code point.
constexpr uint16_t TERMINALIO_NO_GLYPH = 0xFFFF;

uint16_t terminalio_terminal_get_glyph_index(ko_obj_t font, ko_uint_t codepoint, bool *is_full_width);
void terminalio_terminal_set_tile(terminalio_terminal_obj_t *self, bool status_bar, ko_uint_t character,
                                  bool release_glyphs);
void terminalio_terminal_set_all_tiles(terminalio_terminal_obj_t *self, bool status_bar, ko_uint_t character,
                                       bool release_glyphs);
void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self);
