// A text terminal on a TileGrid: characters, line feeds, scrolling and the escape sequences it knows.
#include "shared-bindings/terminalio/Terminal.h"

#include <cstring>

#include "py/unicode.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-module/terminalio/ondisk_font.h"

namespace {

constexpr uint8_t ESC = 0x1B;
// The farthest byte after the ESC that an escape sequence looks at.
constexpr size_t ESCAPE_LAST = 11;
// A sequence or character that needs bytes past the end of the data.
constexpr size_t INCOMPLETE = SIZE_MAX;

uint32_t cells(const displayio_tilegrid_t *grid) {
    return static_cast<uint32_t>(grid->width_in_tiles) * grid->height_in_tiles;
}

void wrap_cursor(uint16_t width, uint16_t height, uint16_t *cursor_x, uint16_t *cursor_y) {
    if (*cursor_x >= width) {
        *cursor_y = static_cast<uint16_t>(*cursor_y + 1);
        *cursor_x = static_cast<uint16_t>(*cursor_x % width);
    }
    if (*cursor_y >= height) {
        *cursor_y = static_cast<uint16_t>(*cursor_y % height);
    }
}

// Drops the cell's reference on an on-disk font's glyph cache; the built-in font counts none.
void release_current_glyph(displayio_tilegrid_t *tilegrid, ko_obj_t font, uint16_t x, uint16_t y) {
    if (terminalio_is_ondiskfont(font)) {
        common_hal_lvfontio_ondiskfont_release_glyph(terminalio_ondiskfont(font),
                                                     common_hal_displayio_tilegrid_get_tile(tilegrid, x, y));
    }
}

// The grid and cursor that a write goes to: the scroll area or the status bar.
struct target_t {
    displayio_tilegrid_t *grid;
    uint16_t *x;
    uint16_t *y;
};

target_t target_of(terminalio_terminal_obj_t *self, bool status_bar) {
    if (status_bar) {
        return {self->status_bar, &self->status_x, &self->status_y};
    }
    return {self->scroll_area, &self->cursor_x, &self->cursor_y};
}

void write_tile(displayio_tilegrid_t *grid, uint16_t *x, uint16_t *y, uint16_t tile) {
    common_hal_displayio_tilegrid_set_tile(grid, *x, *y, tile);
    *x = static_cast<uint16_t>(*x + 1);
    wrap_cursor(grid->width_in_tiles, grid->height_in_tiles, x, y);
}

// The code point at p and its length in n; 0 in n when it is cut off by the end of the data. A
// broken sequence yields its first byte alone.
ko_uint_t decode(const uint8_t *p, size_t avail, size_t *n) {
    uint8_t lead = p[0];
    size_t len = lead >= 0xF8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    *n = 1;
    if (len == 1) {
        return lead;
    }
    ko_uint_t c = lead & (0x7F >> len);
    for (size_t i = 1; i < len; i++) {
        if (i >= avail) {
            *n = 0;
            return 0;
        }
        if (!utf8_is_cont(p[i])) {
            return lead;
        }
        c = (c << 6) | (p[i] & 0x3F);
    }
    *n = len;
    return c;
}

bool is_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}

// Parameters saturate: no count of digits turns them negative.
int16_t add_digit(int16_t value, uint8_t digit) {
    int32_t v = value * 10 + (digit - '0');
    return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v);
}

void set_tile(terminalio_terminal_obj_t *self, bool status_bar, ko_uint_t character, bool release_glyphs,
              uint16_t *start_row);

// After the screen row has moved: scroll when the cursor went below the last line.
void follow_cursor(terminalio_terminal_obj_t *self, uint16_t *start_row) {
    displayio_tilegrid_t *grid = self->scroll_area;
    uint16_t w = grid->width_in_tiles;
    uint16_t h = grid->height_in_tiles;
    wrap_cursor(w, h, &self->cursor_x, &self->cursor_y);
    if (self->cursor_y == *start_row) {
        return;
    }
    uint32_t top = grid->top_left_y;
    if ((self->cursor_y + h - 1u) % h == (self->vt_scroll_end + top) % h) {
        if (self->vt_scroll_top == 0 && self->vt_scroll_end == h - 1) {
            common_hal_displayio_tilegrid_set_top_left(grid, 0, static_cast<uint16_t>((self->cursor_y + 1u) % h));
        }
        uint16_t row = self->cursor_y;
        self->cursor_x = 0;
        for (uint16_t i = 0; i < w; i++) {
            terminalio_terminal_set_tile(self, false, ' ', true);
        }
        self->cursor_x = 0;
        self->cursor_y = row;
    }
    *start_row = self->cursor_y;
}

void erase_to_end_of_line(terminalio_terminal_obj_t *self) {
    uint16_t x = self->cursor_x;
    uint16_t y = self->cursor_y;
    for (uint16_t i = x; i < self->scroll_area->width_in_tiles; i++) {
        terminalio_terminal_set_tile(self, false, ' ', true);
    }
    self->cursor_x = x;
    self->cursor_y = y;
}

void clear_screen(terminalio_terminal_obj_t *self, uint16_t *start_row) {
    common_hal_displayio_tilegrid_set_top_left(self->scroll_area, 0, 0);
    self->cursor_x = 0;
    self->cursor_y = 0;
    *start_row = 0;
    terminalio_terminal_set_all_tiles(self, false, ' ', true);
}

// Row and column from 1, clamped to the screen; the row is a screen row.
void move_cursor(terminalio_terminal_obj_t *self, int16_t row, int16_t column, uint16_t *start_row) {
    displayio_tilegrid_t *grid = self->scroll_area;
    uint16_t w = grid->width_in_tiles;
    uint16_t h = grid->height_in_tiles;
    int32_t r = row > 0 ? row - 1 : row;
    int32_t c = column > 0 ? column - 1 : column;
    r = r >= h ? h - 1 : r;
    c = c >= w ? w - 1 : c;
    self->cursor_x = static_cast<uint16_t>(c);
    self->cursor_y = static_cast<uint16_t>((r + grid->top_left_y) % h);
    *start_row = self->cursor_y;
}

// ESC [ ? ... final: consumed without effect. j is the position of the '?'.
size_t private_sequence(const uint8_t *p, size_t avail, size_t j) {
    for (size_t k = j + 1; k <= ESCAPE_LAST; k++) {
        if (k >= avail) {
            return INCOMPLETE;
        }
        if (is_digit(p[k]) || p[k] == ';') {
            continue;
        }
        return p[k] >= 0x40 && p[k] <= 0x7E ? k + 1 : k;
    }
    return ESCAPE_LAST + 1;
}

// The sequence after an ESC (p, avail bytes): the bytes it consumes after the ESC, or INCOMPLETE.
size_t escape(terminalio_terminal_obj_t *self, const uint8_t *p, size_t avail, uint16_t *start_row) {
    if (avail == 0) {
        return INCOMPLETE;
    }
    if (p[0] != '[' && p[0] != ']') {
        return 0;
    }
    int16_t args[3] = {0, 0, 0};
    uint8_t c = ESC;
    size_t j = 1;
    for (; j < 6; j++) {
        if (j >= avail) {
            return INCOMPLETE;
        }
        if (!is_digit(p[j])) {
            c = p[j];
            break;
        }
        args[0] = add_digit(args[0], p[j]);
    }
    if (p[0] == ']') {
        if (c != ';') {
            return 0;
        }
        self->in_osc_command = true;
        self->osc_command = static_cast<uint16_t>(args[0]);
        return j + 1;
    }
    if (c == '?') {
        return private_sequence(p, avail, j);
    }
    for (int k = 1; k < 3 && c == ';'; k++) {
        j++;
        for (; j <= ESCAPE_LAST; j++) {
            if (j >= avail) {
                return INCOMPLETE;
            }
            if (!is_digit(p[j])) {
                c = p[j];
                break;
            }
            args[k] = add_digit(args[k], p[j]);
        }
    }
    size_t end = j < ESCAPE_LAST ? j : ESCAPE_LAST;
    if (end >= avail) {
        return INCOMPLETE;
    }
    switch (c) {
        case 'K': erase_to_end_of_line(self); break;
        case 'D':
            self->cursor_x = args[0] > self->cursor_x ? 0 : static_cast<uint16_t>(self->cursor_x - args[0]);
            break;
        case 'J':
            if (args[0] == 2) {
                clear_screen(self, start_row);
            }
            break;
        case 'H': move_cursor(self, args[0], args[1], start_row); break;
        default: break;
    }
    return end + 1;
}

// One code point, control character or sequence at p: the bytes it took, or 0 when it needs bytes
// past avail.
size_t step(terminalio_terminal_obj_t *self, const uint8_t *p, size_t avail, uint16_t *start_row) {
    size_t n;
    if (self->in_osc_command) {
        if (p[0] == ESC) {
            if (avail < 2) {
                return 0;
            }
            if (p[1] == '\\') {
                self->in_osc_command = false;
                self->status_x = 0;
                self->status_y = 0;
                return 2;
            }
        }
        ko_uint_t c = decode(p, avail, &n);
        if (n == 0) {
            return 0;
        }
        displayio_tilegrid_t *bar = self->status_bar;
        if (self->osc_command == 0 && bar != nullptr && self->status_y < bar->height_in_tiles) {
            if (self->status_x == 0 && self->status_y == 0) {
                terminalio_terminal_set_all_tiles(self, true, ' ', true);
            }
            terminalio_terminal_set_tile(self, true, c, true);
        }
        return n;
    }
    ko_uint_t c = decode(p, avail, &n);
    if (n == 0) {
        return 0;
    }
    if (c >= 0x20) {
        set_tile(self, false, c, true, start_row);
    } else if (c == '\r') {
        self->cursor_x = 0;
    } else if (c == '\t') {
        for (int i = 0; i < 4; i++) {
            terminalio_terminal_set_tile(self, false, ' ', true);
        }
    } else if (c == '\n') {
        self->cursor_y = static_cast<uint16_t>(self->cursor_y + 1);
    } else if (c == '\b') {
        if (self->cursor_x > 0) {
            self->cursor_x = static_cast<uint16_t>(self->cursor_x - 1);
        }
    } else if (c == ESC) {
        size_t taken = escape(self, p + 1, avail - 1, start_row);
        if (taken == INCOMPLETE) {
            return 0;
        }
        n += taken;
    }
    if (!self->in_osc_command) {
        follow_cursor(self, start_row);
    }
    return n;
}

void keep_pending(terminalio_terminal_obj_t *self, const uint8_t *p, size_t n) {
    // Longer never happens: every piece is complete once it has TERMINALIO_PENDING_MAX + 1 bytes.
    n = n < TERMINALIO_PENDING_MAX ? n : TERMINALIO_PENDING_MAX;
    std::memcpy(self->pending, p, n);
    self->pending_len = static_cast<uint8_t>(n);
}

}  // namespace

uint16_t terminalio_terminal_get_glyph_index(ko_obj_t font, ko_uint_t codepoint, bool *is_full_width) {
    if (is_full_width != nullptr) {
        *is_full_width = false;
    }
    if (ko_obj_is_exact_type(font, &fontio_builtinfont_type)) {
        uint8_t index = fontio_builtinfont_get_glyph_index(
            static_cast<const fontio_builtinfont_t *>(KO_OBJ_TO_PTR(font)), codepoint);
        return index == FONTIO_NO_GLYPH ? TERMINALIO_NO_GLYPH : index;
    }
    if (terminalio_is_ondiskfont(font)) {
        int16_t slot = common_hal_lvfontio_ondiskfont_cache_glyph(terminalio_ondiskfont(font),
                                                                  static_cast<uint32_t>(codepoint), is_full_width);
        return slot < 0 ? TERMINALIO_NO_GLYPH : static_cast<uint16_t>(slot);
    }
    return TERMINALIO_NO_GLYPH;
}

namespace {

// The tile writer. With start_row, a write to the scroll area that a full-width glyph pushes onto
// the next row lets the view follow first, so a scroll's blanking of the new row cannot wipe it.
void set_tile(terminalio_terminal_obj_t *self, bool status_bar, ko_uint_t character, bool release_glyphs,
              uint16_t *start_row) {
    auto [grid, x, y] = target_of(self, status_bar);
    if (grid == nullptr || cells(grid) == 0) {
        return;
    }
    uint16_t w = grid->width_in_tiles;
    // The grid may have been laid out anew (the console's) since the cursor was set.
    wrap_cursor(w, grid->height_in_tiles, x, y);
    if (release_glyphs) {
        release_current_glyph(grid, self->font, *x, *y);
    }
    bool full_width;
    uint16_t tile = terminalio_terminal_get_glyph_index(self->font, character, &full_width);
    if (tile == TERMINALIO_NO_GLYPH) {
        return;
    }
    if (full_width && *x == w - 1) {
        uint16_t space = terminalio_terminal_get_glyph_index(self->font, ' ', nullptr);
        if (space != TERMINALIO_NO_GLYPH) {
            write_tile(grid, x, y, space);
        }
        if (start_row != nullptr && !status_bar) {
            follow_cursor(self, start_row);
        }
        if (release_glyphs) {
            release_current_glyph(grid, self->font, *x, *y);
        }
    }
    write_tile(grid, x, y, tile);
    if (full_width) {
        if (release_glyphs) {
            release_current_glyph(grid, self->font, *x, *y);
        }
        write_tile(grid, x, y, static_cast<uint16_t>(tile + 1));
    }
}

}  // namespace

void terminalio_terminal_set_tile(terminalio_terminal_obj_t *self, bool status_bar, ko_uint_t character,
                                  bool release_glyphs) {
    set_tile(self, status_bar, character, release_glyphs, nullptr);
}

void terminalio_terminal_set_all_tiles(terminalio_terminal_obj_t *self, bool status_bar, ko_uint_t character,
                                       bool release_glyphs) {
    auto [grid, x, y] = target_of(self, status_bar);
    if (grid == nullptr || cells(grid) == 0) {
        return;
    }
    *x = 0;
    *y = 0;
    do {
        terminalio_terminal_set_tile(self, status_bar, character, release_glyphs);
    } while (*x != 0 || *y != 0);
}

void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self) {
    if (self->status_bar != nullptr) {
        terminalio_terminal_set_all_tiles(self, true, ' ', true);
    }
}

void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self, displayio_tilegrid_t *scroll_area,
                                              ko_obj_t font, displayio_tilegrid_t *status_bar) {
    self->busy = false;
    self->cursor_x = 0;
    self->cursor_y = 0;
    self->font = font;
    self->scroll_area = scroll_area;
    // A bar without cells has nowhere to put a character.
    self->status_bar = status_bar != nullptr && cells(status_bar) != 0 ? status_bar : nullptr;
    self->status_x = 0;
    self->status_y = 0;
    self->first_row = 0;
    self->vt_scroll_top = 0;
    self->vt_scroll_end = static_cast<uint16_t>(scroll_area->height_in_tiles - 1);
    terminalio_terminal_set_all_tiles(self, false, ' ', false);
    if (self->status_bar != nullptr) {
        terminalio_terminal_set_all_tiles(self, true, ' ', false);
    }
    common_hal_displayio_tilegrid_set_top_left(scroll_area, 0, 1);
}

size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len,
                                            int *errcode) {
    (void)errcode;
    if (self->scroll_area == nullptr || cells(self->scroll_area) == 0) {
        return len;
    }
    uint16_t start_row = self->cursor_y;
    size_t pos = 0;
    if (self->pending_len > 0) {
        // Complete the cut-off piece from the front of the data; what follows a completed piece
        // within the window is handled there too, so the window holds every piece that starts in it.
        uint8_t window[3 * TERMINALIO_PENDING_MAX + 2];
        size_t have = self->pending_len;
        std::memcpy(window, self->pending, have);
        size_t take = len < sizeof(window) - have ? len : sizeof(window) - have;
        std::memcpy(window + have, data, take);
        self->pending_len = 0;
        size_t at = 0;
        while (at < have) {
            size_t used = step(self, window + at, have + take - at, &start_row);
            if (used == 0) {
                keep_pending(self, window + at, have + take - at);
                return len;
            }
            at += used;
        }
        pos = at - have;
    }
    while (pos < len) {
        size_t used = step(self, data + pos, len - pos, &start_row);
        if (used == 0) {
            keep_pending(self, data + pos, len - pos);
            return len;
        }
        pos += used;
    }
    return len;
}

uint16_t common_hal_terminalio_terminal_get_cursor_x(terminalio_terminal_obj_t *self) {
    return self->cursor_x;
}

uint16_t common_hal_terminalio_terminal_get_cursor_y(terminalio_terminal_obj_t *self) {
    return self->cursor_y;
}

bool common_hal_terminalio_terminal_ready_to_tx(terminalio_terminal_obj_t *self) {
    return self->scroll_area != nullptr;
}
