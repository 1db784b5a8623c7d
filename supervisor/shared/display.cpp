// The console on the display: the terminal's font, tiles and splash, started and stopped with a display.
#include "supervisor/shared/display.h"

#include <cstring>

#include "py/korinport.h"
#include "py/objlist.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/terminalio/Terminal.h"
#include "shared-module/lvfontio/OnDiskFont.h"
#include "shared-module/terminalio/ondisk_font.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"

// Pixels generated at build time: the font strip and the mascot.
extern const uint32_t font_bitmap_data[216];
extern const uint32_t glimra_bitmap_data[24];

// Across runs: read-only pixels of the built-in font.
displayio_bitmap_t supervisor_terminal_font_bitmap = {
    .base = {&displayio_bitmap_type},
    .width = 570,
    .height = 12,
    .data = const_cast<uint32_t *>(font_bitmap_data),
    .stride = 18,
    .bits_per_value = 1,
    .x_shift = 3,
    .x_mask = 7,
    .dirty_area = {0, 0, 0, 0, nullptr},
    .bitmask = 1,
    .read_only = true,
    .data_alloc = false,
};

const fontio_builtinfont_t supervisor_terminal_font = {
    .base = {&fontio_builtinfont_type},
    .bitmap = &supervisor_terminal_font_bitmap,
    .width = 6,
    .height = 12,
    .unicode_characters = nullptr,
    .unicode_characters_len = 0,
};

// The console's two colours as the board makes them.
static constexpr _displayio_color_t terminal_colors_made[2] = {
    {0x000000, nullptr, 0, 0, false, false},
    {0xFFFFFF, nullptr, 0, 0, false, false},
};
// Across runs: the console's two colours and their conversion cache; a run's changes are taken
// back at its end (supervisor_console_restore).
static _displayio_color_t terminal_colors[2] = {terminal_colors_made[0], terminal_colors_made[1]};

// Across runs, with terminal_colors.
displayio_palette_t supervisor_terminal_color = {{&displayio_palette_type}, terminal_colors, 2, false, false};

// A grid in the splash, which is drawn from there; not constructed, so built as data.
static constexpr displayio_tilegrid_t splash_grid(displayio_bitmap_t *bitmap, displayio_palette_t *shader,
                                                  uint16_t tile_width, uint16_t tile_height, uint16_t sheet_tiles,
                                                  uint16_t top_left, bool inline_tiles) {
    return {
        .base = {&displayio_tilegrid_type},
        .bitmap = KO_OBJ_FROM_PTR(bitmap),
        .pixel_shader = KO_OBJ_FROM_PTR(shader),
        .x = 0,
        .y = 0,
        .pixel_width = tile_width,
        .pixel_height = tile_height,
        .bitmap_width_in_tiles = static_cast<uint16_t>(sheet_tiles == 0 ? 1 : sheet_tiles),
        .tiles_in_bitmap = sheet_tiles,
        .width_in_tiles = 1,
        .height_in_tiles = 1,
        .tile_width = tile_width,
        .tile_height = tile_height,
        .top_left_x = top_left,
        .top_left_y = top_left,
        .tiles = nullptr,
        .absolute_transform = nullptr,
        .dirty_area = {},
        .previous_area = {},
        .current_area = {},
        .partial_change = false,
        .full_change = false,
        .moved = false,
        .inline_tiles = inline_tiles,
        .in_group = true,
        .flip_x = false,
        .flip_y = false,
        .transpose_xy = false,
        .hidden = false,
        .hidden_by_parent = false,
        .rendered_hidden = false,
    };
}

// Across runs: laid out by supervisor_start_terminal for each primary display.
displayio_tilegrid_t supervisor_terminal_scroll_area_text_grid =
    splash_grid(&supervisor_terminal_font_bitmap, &supervisor_terminal_color, 6, 12, 95, 0, false);
// Across runs, like the scroll-area grid.
displayio_tilegrid_t supervisor_terminal_status_bar_text_grid =
    splash_grid(&supervisor_terminal_font_bitmap, &supervisor_terminal_color, 6, 12, 95, 0, false);

// Across runs: read-only pixels of the mascot.
static displayio_bitmap_t glimra_bitmap = {
    .base = {&displayio_bitmap_type},
    .width = 12,
    .height = 12,
    .data = const_cast<uint32_t *>(glimra_bitmap_data),
    .stride = 2,
    .bits_per_value = 4,
    .x_shift = 1,
    .x_mask = 1,
    .dirty_area = {0, 0, 0, 0, nullptr},
    .bitmask = 0xF,
    .read_only = true,
    .data_alloc = false,
};

// The mascot's colours as the board makes them.
static constexpr _displayio_color_t glimra_colors_made[7] = {
    {0x000000, nullptr, 0, 0, false, true},  {0x1B2A6B, nullptr, 0, 0, false, false},
    {0x2F55B8, nullptr, 0, 0, false, false}, {0x3C8DDB, nullptr, 0, 0, false, false},
    {0x5FC4E8, nullptr, 0, 0, false, false}, {0xA8E6F5, nullptr, 0, 0, false, false},
    {0xFFFFFF, nullptr, 0, 0, false, false},
};
// Across runs: the mascot's colours and their conversion cache, like the console's.
static _displayio_color_t glimra_colors[7] = {glimra_colors_made[0], glimra_colors_made[1], glimra_colors_made[2],
                                              glimra_colors_made[3], glimra_colors_made[4], glimra_colors_made[5],
                                              glimra_colors_made[6]};

// Across runs, with glimra_colors.
static displayio_palette_t glimra_palette = {{&displayio_palette_type}, glimra_colors, 7, false, false};

// One cell holding tile 0 in place of a tile array; its top-left corner has no effect on one cell.
// Across runs: part of the splash.
displayio_tilegrid_t supervisor_glimra_sprite = splash_grid(&glimra_bitmap, &glimra_palette, 12, 12, 0, 12, true);

// Bottom to top: the console text, the mascot, the status line.
static displayio_tilegrid_t *const splash_layers[3] = {
    &supervisor_terminal_scroll_area_text_grid,
    &supervisor_glimra_sprite,
    &supervisor_terminal_status_bar_text_grid,
};
// Across runs: the splash's layers, in the order a program's sort may have put them until the
// run ends.
static ko_obj_t members[3] = {
    KO_OBJ_FROM_PTR(splash_layers[0]),
    KO_OBJ_FROM_PTR(splash_layers[1]),
    KO_OBJ_FROM_PTR(splash_layers[2]),
};

// What a program may change of a console grid (place, hiding, flips), as the console laid it out.
struct grid_state_t {
    int16_t x;
    int16_t y;
    bool hidden;
    bool flip_x;
    bool flip_y;
    bool transpose_xy;
};
// Across runs: the state of each splash layer, in splash_layers' order, as laid out last.
static grid_state_t laid_out[3];

static grid_state_t grid_state(const displayio_tilegrid_t *grid) {
    return {grid->x, grid->y, grid->hidden, grid->flip_x, grid->flip_y, grid->transpose_xy};
}

static ko_obj_list_t splash_children = {{&ko_type_list}, 3, 3, members};  // across runs, with members

// Across runs; reset_displays puts it back where a group of the ending run was shown.
displayio_group_t tarnwick_splash = {
    .base = {&displayio_group_type},
    .members = &splash_children,
    .absolute_transform = {},
    .dirty_area = {},
    .parent_transform = {},
    .x = 0,
    .y = 0,
    .scale = 2,
    .item_removed = false,
    .in_group = false,
    .hidden = false,
    .hidden_by_parent = false,
    .readonly = true,
};

// Across runs: started and stopped with the primary display, not with a run.
terminalio_terminal_obj_t supervisor_terminal = {
    .base = {&terminalio_terminal_type},
    .font = KO_OBJ_FROM_PTR(&supervisor_terminal_font),
    .cursor_x = 0,
    .cursor_y = 0,
    .scroll_area = nullptr,
    .status_bar = nullptr,
    .status_x = 0,
    .status_y = 0,
    .first_row = 0,
    .vt_scroll_top = 0,
    .vt_scroll_end = 0,
    .osc_command = 0,
    .in_osc_command = false,
    .pending_len = 0,
    .pending = {},
    .busy = false,
};

// The tile array of both grids, on the outer heap: null while the terminal is stopped.
static uint8_t *tilegrid_tiles;  // across runs, from supervisor_start_terminal to supervisor_stop_terminal

static uint32_t write_to_terminal(const char *text, uint32_t length) {
    int errcode;
    return static_cast<uint32_t>(common_hal_terminalio_terminal_write(
        &supervisor_terminal, reinterpret_cast<const uint8_t *>(text), length, &errcode));
}

// What the serial console writes through while the terminal runs.
static const serial_output_t terminal_output = {write_to_terminal};

bool supervisor_terminal_started(void) {
    return tilegrid_tiles != nullptr;
}

// The integer scale of the splash: 1 up to 120 columns of glyphs, else 2, unless the settings say
// otherwise. A setting below 1 would divide by zero and is ignored.
static uint16_t terminal_scale(uint16_t width_px, uint16_t glyph_width) {
    ko_int_t scale = width_px / glyph_width <= 120 ? 1 : 2;
    ko_int_t setting;
    if (settings_get_int("TARNWICK_TERMINAL_SCALE", &setting) == SETTINGS_OK && setting >= 1) {
        scale = setting > INT16_MAX ? INT16_MAX : setting;
    }
    return static_cast<uint16_t>(scale);
}

static void lay_out(displayio_tilegrid_t *grid, uint16_t glyph_width, uint16_t glyph_height, uint16_t columns,
                    uint16_t rows, int32_t x, int32_t y) {
    grid->tile_width = glyph_width;
    grid->tile_height = glyph_height;
    grid->width_in_tiles = columns;
    grid->height_in_tiles = rows;
    grid->pixel_width = static_cast<uint16_t>(columns * glyph_width);
    grid->pixel_height = static_cast<uint16_t>(rows * glyph_height);
    grid->x = static_cast<int16_t>(x);
    grid->y = static_cast<int16_t>(y);
    grid->top_left_y = 0;
    grid->full_change = true;
    for (size_t i = 0; i < 3; i++) {
        if (splash_layers[i] == grid) {
            laid_out[i] = grid_state(grid);
        }
    }
}

// A palette's colours back as the board made them; true when anything had changed.
static bool restore_colors(displayio_palette_t *palette, const _displayio_color_t *made) {
    bool changed = palette->dither;
    palette->dither = false;
    for (uint32_t i = 0; i < palette->color_count; i++) {
        _displayio_color_t &c = palette->colors[i];
        if (c.rgb888 != made[i].rgb888 || c.transparent != made[i].transparent) {
            c = made[i];
            changed = true;
        }
    }
    palette->needs_refresh = palette->needs_refresh || changed;
    return changed;
}

void supervisor_console_restore(void) {
    // The order first: each layer is then moved and redrawn where it belongs.
    for (size_t i = 0; i < 3; i++) {
        if (members[i] != KO_OBJ_FROM_PTR(splash_layers[i])) {
            members[i] = KO_OBJ_FROM_PTR(splash_layers[i]);
            splash_layers[i]->full_change = true;
        }
    }
    for (size_t i = 0; i < 3; i++) {
        displayio_tilegrid_t *grid = splash_layers[i];
        const grid_state_t &want = laid_out[i];
        if (grid->x != want.x) {
            common_hal_displayio_tilegrid_set_x(grid, want.x);
        }
        if (grid->y != want.y) {
            common_hal_displayio_tilegrid_set_y(grid, want.y);
        }
        if (grid->hidden != want.hidden) {
            common_hal_displayio_tilegrid_set_hidden(grid, want.hidden);
        }
        if (grid->flip_x != want.flip_x) {
            common_hal_displayio_tilegrid_set_flip_x(grid, want.flip_x);
        }
        if (grid->flip_y != want.flip_y) {
            common_hal_displayio_tilegrid_set_flip_y(grid, want.flip_y);
        }
        if (grid->transpose_xy != want.transpose_xy) {
            common_hal_displayio_tilegrid_set_transpose_xy(grid, want.transpose_xy);
        }
    }
    bool recoloured = restore_colors(&supervisor_terminal_color, terminal_colors_made);
    recoloured = restore_colors(&glimra_palette, glimra_colors_made) || recoloured;
    if (recoloured) {
        for (displayio_tilegrid_t *grid : splash_layers) {
            grid->full_change = true;
        }
    }
}

// What the console draws with: the font object, its glyph strip and its cell.
struct terminal_font_t {
    ko_obj_t font;
    displayio_bitmap_t *glyphs;
    uint16_t width;
    uint16_t height;
};

// The console's tiles for a display of that size and a glyph cell: the scale and the grid, at
// least one column and two rows.
struct terminal_tiles_t {
    uint16_t scale;
    uint32_t width_in_tiles;
    uint32_t height_in_tiles;
};

static terminal_tiles_t terminal_tiles(uint16_t width_px, uint16_t height_px, uint16_t gw, uint16_t gh) {
    uint16_t scale = terminal_scale(width_px, gw);
    uint32_t width_in_tiles = width_px / (gw * scale);
    uint32_t height_in_tiles = height_px / (gh * scale);
    return {scale, width_in_tiles < 1 ? 1 : width_in_tiles, height_in_tiles < 2 ? 2 : height_in_tiles};
}

// The font file the console draws with while it has one; record and cache live on the outer heap,
// so they outlive runs.
static lvfontio_ondiskfont_t *terminal_lvfont;

// Opens the terminal font file (TARNWICK_TERMINAL_FONT, else /fonts/terminal.lvfontbin) with a
// slot for every tile of the layout its cell gives; false, with nothing kept, when there is no
// usable file or the firmware has no on-disk fonts.
static bool init_lvfont(uint16_t width_px, uint16_t height_px, terminal_font_t *out) {
    if (&common_hal_lvfontio_ondiskfont_construct == nullptr) {
        return false;
    }
    // Paths are taken from the root: the working directory belongs to a run.
    char path[128] = "/";
    if (settings_get_str("TARNWICK_TERMINAL_FONT", path + 1, sizeof path - 1) != SETTINGS_OK) {
        std::strcpy(path, "/fonts/terminal.lvfontbin");
    }
    const char *file = path[1] == '/' ? path + 1 : path;
    auto *font = static_cast<lvfontio_ondiskfont_t *>(port_malloc(sizeof(lvfontio_ondiskfont_t), false));
    if (font == nullptr) {
        return false;
    }
    // A first look with one slot gives the cell, and so the number of tiles.
    font->base.type = &lvfontio_ondiskfont_type;
    common_hal_lvfontio_ondiskfont_construct(font, file, 1, false);
    uint16_t gw = 0, gh = 0;
    if (!common_hal_lvfontio_ondiskfont_deinited(font)) {
        common_hal_lvfontio_ondiskfont_get_dimensions(font, &gw, &gh);
        common_hal_lvfontio_ondiskfont_deinit(font);
        terminal_tiles_t t = terminal_tiles(width_px, height_px, gw, gh);
        uint32_t tiles = t.width_in_tiles * t.height_in_tiles;
        common_hal_lvfontio_ondiskfont_construct(font, file, static_cast<uint16_t>(tiles > 0xFFFF ? 0xFFFF : tiles),
                                                 false);
    }
    if (common_hal_lvfontio_ondiskfont_deinited(font)) {
        port_free(font);
        return false;
    }
    terminal_lvfont = font;
    *out = {KO_OBJ_FROM_PTR(font), common_hal_lvfontio_ondiskfont_get_bitmap(font), gw, gh};
    return true;
}

// Gives the font file's blocks back; the console falls back to the built-in font.
static void release_lvfont(void) {
    if (terminal_lvfont == nullptr) {
        return;
    }
    supervisor_terminal.font = KO_OBJ_FROM_PTR(&supervisor_terminal_font);
    for (displayio_tilegrid_t *grid :
         {&supervisor_terminal_status_bar_text_grid, &supervisor_terminal_scroll_area_text_grid}) {
        grid->bitmap = KO_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap);
    }
    common_hal_lvfontio_ondiskfont_deinit(terminal_lvfont);
    port_free(terminal_lvfont);
    terminal_lvfont = nullptr;
}

// The one place the console's font is chosen: a font file on the drive, else the built-in font.
static terminal_font_t terminal_font(uint16_t width_px, uint16_t height_px) {
    terminal_font_t chosen;
    if (init_lvfont(width_px, height_px, &chosen)) {
        return chosen;
    }
    const fontio_builtinfont_t *font = &supervisor_terminal_font;
    return {KO_OBJ_FROM_PTR(font), font->bitmap, font->width, font->height};
}

void supervisor_start_terminal(uint16_t width_px, uint16_t height_px) {
    if (supervisor_terminal_started()) {
        return;
    }
    terminal_font_t font = terminal_font(width_px, height_px);
    uint16_t gw = font.width;
    uint16_t gh = font.height;
    auto [scale, width_in_tiles, height_in_tiles] = terminal_tiles(width_px, height_px, gw, gh);
    uint32_t total_tiles = width_in_tiles * height_in_tiles;

    tarnwick_splash.scale = scale;
    int32_t w = width_px / scale;
    int32_t h = height_px / scale;

    // The status line right of the mascot, one unit of space between; without room for one cell it
    // is left out.
    displayio_tilegrid_t *sprite = &supervisor_glimra_sprite;
    int32_t status_tiles = (w - (sprite->pixel_width + 1)) / gw;
    status_tiles = status_tiles < 0 ? 0 : status_tiles;
    displayio_tilegrid_t *status = &supervisor_terminal_status_bar_text_grid;
    lay_out(status, gw, gh, static_cast<uint16_t>(status_tiles), 1, w - status_tiles * gw, sprite->pixel_height - gh);

    displayio_tilegrid_t *scroll = &supervisor_terminal_scroll_area_text_grid;
    uint32_t scroll_rows = height_in_tiles - 1;
    lay_out(scroll, gw, gh, static_cast<uint16_t>(width_in_tiles), static_cast<uint16_t>(scroll_rows),
            w - static_cast<int32_t>(width_in_tiles * gw), h - static_cast<int32_t>(scroll_rows * gh));

    displayio_bitmap_t *glyphs = font.glyphs;
    uint16_t glyph_count = static_cast<uint16_t>(common_hal_displayio_bitmap_get_width(glyphs) / gw);
    size_t cell = total_tiles > 255 ? 2 : 1;
    tilegrid_tiles = static_cast<uint8_t *>(port_malloc(total_tiles * cell, false));
    if (tilegrid_tiles == nullptr) {
        release_lvfont();
        return;
    }
    status->tiles = tilegrid_tiles;
    scroll->tiles = tilegrid_tiles + width_in_tiles * cell;
    for (displayio_tilegrid_t *grid : {status, scroll}) {
        grid->tiles_in_bitmap = glyph_count;
        grid->bitmap_width_in_tiles = glyph_count;
        common_hal_displayio_tilegrid_set_bitmap(grid, KO_OBJ_FROM_PTR(glyphs));
    }
    common_hal_terminalio_terminal_construct(&supervisor_terminal, scroll, font.font,
                                             status_tiles > 0 ? status : nullptr);
    serial_set_display_output(&terminal_output);
    // Shown already: the new scale and places reach the grids' positions on the screen.
    if (tarnwick_splash.in_group) {
        displayio_group_update_transform(&tarnwick_splash, &tarnwick_splash.parent_transform);
    }
}

void supervisor_stop_terminal(void) {
    if (!supervisor_terminal_started()) {
        return;
    }
    serial_set_display_output(nullptr);
    port_free(tilegrid_tiles);
    tilegrid_tiles = nullptr;
    supervisor_terminal_scroll_area_text_grid.tiles = nullptr;
    supervisor_terminal_status_bar_text_grid.tiles = nullptr;
    supervisor_terminal.scroll_area = nullptr;
    supervisor_terminal.status_bar = nullptr;
    release_lvfont();
}
