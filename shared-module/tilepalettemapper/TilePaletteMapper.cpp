// Per-tile colour remapping in front of a Palette or ColorConverter.
#include "shared-bindings/tilepalettemapper/TilePaletteMapper.h"

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"

namespace {

// Gives each tile position of one TileGrid its own table of replacement pixel values, looked up
// before the wrapped shader turns a value into a colour. The tables do not exist until bind sizes
// them from the grid, so bind has to run before a mapping is read or set. After that, set_mapping
// edits one tile's table and marks the tile for redrawing, and get_color applies the table to the
// pixel it is given. Whether the wrapped shader is a Palette decides both the starting values and
// the largest value a mapping may hold.
bool wraps_palette(const tilepalettemapper_tilepalettemapper_t *self) {
    return ko_obj_is_exact_type(self->pixel_shader, &displayio_palette_type);
}

uint32_t *row_of(tilepalettemapper_tilepalettemapper_t *self, uint16_t x, uint16_t y) {
    // Rows run line by line: in a grid 4 tiles wide, tile (2, 1) has row 1 * 4 + 2 = 6. y is
    // widened first because two 16-bit factors would multiply as signed int, which 65535 * 65535
    // overflows. Nothing is checked here, so x and y must lie inside the bound grid.
    return self->tile_mappings[static_cast<uint32_t>(y) * self->width_in_tiles + x];
}

void shade(tilepalettemapper_tilepalettemapper_t *self, const _displayio_colorspace_t *colorspace,
           const displayio_input_pixel_t *input, displayio_output_pixel_t *output) {
    if (wraps_palette(self)) {
        displayio_palette_get_color(static_cast<displayio_palette_t *>(KO_OBJ_TO_PTR(self->pixel_shader)), colorspace,
                                    input, output);
    } else {
        // Whatever is not exactly a Palette is cast to a ColorConverter, so pixel_shader must be
        // one of these two types.
        displayio_colorconverter_convert(static_cast<displayio_colorconverter_t *>(KO_OBJ_TO_PTR(self->pixel_shader)),
                                         colorspace, input, output);
    }
}

}  // namespace

void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
                                                              ko_obj_t pixel_shader, uint16_t input_color_count) {
    self->pixel_shader = pixel_shader;
    self->input_color_count = input_color_count;
    // None marks the mapper as unbound; bind tests for it and refuses a second grid.
    self->tilegrid = ko_const_none;
}

uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_width(tilepalettemapper_tilepalettemapper_t *self) {
    return self->width_in_tiles;
}

uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_height(tilepalettemapper_tilepalettemapper_t *self) {
    return self->height_in_tiles;
}

ko_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_pixel_shader(tilepalettemapper_tilepalettemapper_t *self) {
    return self->pixel_shader;
}

ko_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_tilegrid(tilepalettemapper_tilepalettemapper_t *self) {
    return self->tilegrid;
}

ko_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                    uint16_t x, uint16_t y) {
    // A new tuple with input_color_count items, whatever length set_mapping was last given. Later
    // changes to the mapping do not show in it.
    ko_obj_t tuple = ko_obj_new_tuple(self->input_color_count, nullptr);
    ko_obj_t *items;
    size_t len;
    ko_obj_tuple_get(tuple, &len, &items);
    const uint32_t *row = row_of(self, x, y);
    for (size_t i = 0; i < len; i++) {
        items[i] = ko_obj_new_int_from_uint(row[i]);
    }
    return tuple;
}

void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self, uint16_t x,
                                                                uint16_t y, size_t len, const ko_obj_t *items) {
    // Over a Palette the mapped values are indexes into it, so a palette of 4 colours allows 0 to
    // 3; otherwise values up to 0xFFFFFF pass.
    ko_int_t palette_max = wraps_palette(self)
                               ? static_cast<ko_int_t>(common_hal_displayio_palette_get_len(
                                     static_cast<displayio_palette_t *>(KO_OBJ_TO_PTR(self->pixel_shader)))) -
                                     1
                               : 0xFFFFFF;
    uint32_t *row = row_of(self, x, y);
    // A shorter sequence leaves the rest of the row as it was, and items past input_color_count
    // are ignored without being validated.
    size_t n = len < self->input_color_count ? len : self->input_color_count;
    for (size_t i = 0; i < n; i++) {
        ko_int_t v = ko_arg_validate_type_int(items[i], KO_QSTR_mapping_value);
        row[i] = static_cast<uint32_t>(ko_arg_validate_int_range(v, 0, palette_max, KO_QSTR_mapping_value));
    }
    displayio_tilegrid_mark_tile_dirty(static_cast<displayio_tilegrid_t *>(KO_OBJ_TO_PTR(self->tilegrid)), x, y);
}

void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self,
                                              displayio_tilegrid_t *tilegrid) {
    if (self->tilegrid != ko_const_none) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("TilePaletteMapper may only be bound to a TileGrid once"));
    }
    uint16_t width = common_hal_displayio_tilegrid_get_width(tilegrid);
    uint16_t height = common_hal_displayio_tilegrid_get_height(tilegrid);
    // One row for each tile position, not for each different tile image: a grid of 3 by 2 gets 6
    // rows.
    size_t n = static_cast<size_t>(width) * height;
    // Everything is allocated before the binding is recorded: a refresh never meets a missing row.
    uint32_t **rows = static_cast<uint32_t **>(m_malloc(m_array_bytes(sizeof(uint32_t *), n)));
    bool identity = wraps_palette(self);
    for (size_t k = 0; k < n; k++) {
        uint32_t *row = m_new_without_collect(uint32_t, self->input_color_count);
        for (uint32_t j = 0; j < self->input_color_count; j++) {
            // Over a Palette each value starts mapped to itself, so the colours stay as they were
            // until set_mapping changes them. Over a ColorConverter each value starts as 0, so
            // pixel values look alike until a mapping is set.
            row[j] = identity ? j : 0;
        }
        rows[k] = row;
    }
    self->tile_mappings = rows;
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    self->tilegrid = KO_OBJ_FROM_PTR(tilegrid);
}

void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   displayio_input_pixel_t *input_pixel,
                                                   displayio_output_pixel_t *output_color, uint16_t x_tile_index,
                                                   uint16_t y_tile_index) {
    // Values past the row's end, and tiles past the bound grid's size, pass unmapped.
    if (x_tile_index >= self->width_in_tiles || y_tile_index >= self->height_in_tiles ||
        input_pixel->pixel >= self->input_color_count) {
        shade(self, colorspace, input_pixel, output_color);
        return;
    }
    // The lookup changes a copy, so the caller's input_pixel keeps its unmapped value. In a grid 4
    // tiles wide, value 3 in tile (2, 1) becomes entry 3 of row 6.
    displayio_input_pixel_t mapped = *input_pixel;
    mapped.pixel = row_of(self, x_tile_index, y_tile_index)[input_pixel->pixel];
    shade(self, colorspace, &mapped, output_color);
}
