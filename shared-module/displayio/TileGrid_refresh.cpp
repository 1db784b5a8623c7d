// Rendering a TileGrid into a display's pixel buffer, and its share of the refresh cycle.
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/tile_shader.h"
#include "shared-module/displayio/pixel_sink.h"

namespace {

// Draws the pixels of one grid that fall inside a requested area and tells the display which areas
// need redrawing. A refresh first asks displayio_tilegrid_get_refresh_areas for a linked list of
// areas, then has displayio_tilegrid_fill_area paint them, and ends with
// displayio_tilegrid_finish_refresh, which clears the change flags and records what is now on
// screen. The three share previous_area, current_area, dirty_area and the flags in the grid. The
// two kind functions sort the source and the shader, so that each step calls the functions that
// fit their type.
enum source_kind_t { SOURCE_BITMAP, SOURCE_ONDISK, SOURCE_OTHER };
// SHADER_NONE passes the source value through unchanged; SHADER_OTHER leaves the output at its
// start value, an opaque 0.
enum shader_kind_t { SHADER_NONE, SHADER_PALETTE, SHADER_CONVERTER, SHADER_MAPPER, SHADER_OTHER };

// The match is on the exact type, so any other object, a subclass instance included, becomes
// SOURCE_OTHER, and its pixels read as 0.
source_kind_t source_kind(ko_obj_t source) {
    if (ko_obj_is_exact_type(source, &displayio_bitmap_type)) {
        return SOURCE_BITMAP;
    }
    if (ko_obj_is_exact_type(source, &displayio_ondiskbitmap_type)) {
        return SOURCE_ONDISK;
    }
    return SOURCE_OTHER;
}

// None is tested before the object's type is looked at. A tile shader is known by the record
// displayio_tile_shader_of returns rather than by one type, so it is tried after the two fixed
// types.
shader_kind_t shader_kind(ko_obj_t shader) {
    if (shader == ko_const_none) {
        return SHADER_NONE;
    }
    if (ko_obj_is_exact_type(shader, &displayio_palette_type)) {
        return SHADER_PALETTE;
    }
    if (ko_obj_is_exact_type(shader, &displayio_colorconverter_type)) {
        return SHADER_CONVERTER;
    }
    if (displayio_tile_shader_of(shader) != nullptr) {
        return SHADER_MAPPER;
    }
    return SHADER_OTHER;
}

}  // namespace

// Paints the part of area that the grid shows and that mask still leaves open. Returns true only
// when the grid spans the whole area and no pixel it shaded came out transparent; on false the
// caller still has pixels for lower layers to fill. Both mask and buffer are indexed by row-major
// pixel position within area.
bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    if (self->absolute_transform == nullptr) {
        return false;
    }
    // An on-disk bitmap's read may run Python code (a block device written in Python), which may move
    // the grid or give it another bitmap or shader: the fill works from what the grid was when it began.
    const displayio_buffer_transform_t transform = *self->absolute_transform;
    const displayio_buffer_transform_t *t = &transform;
    const displayio_area_t current_area = self->current_area;
    const ko_obj_t bitmap = self->bitmap;
    const ko_obj_t pixel_shader = self->pixel_shader;
    const uint32_t top_left_x = self->top_left_x, top_left_y = self->top_left_y;
    // Besides hidden grids, this turns away every zero that is used as a divisor or modulus below:
    // the scale, the tile sizes and the counts of tiles.
    if (t->scale == 0 || self->hidden || self->hidden_by_parent || (!self->inline_tiles && self->tiles == nullptr) ||
        self->tile_width == 0 || self->tile_height == 0 || self->bitmap_width_in_tiles == 0 ||
        self->width_in_tiles == 0 || self->height_in_tiles == 0) {
        return false;
    }
    displayio_area_t overlap;
    if (!displayio_area_compute_overlap(area, &current_area, &overlap)) {
        return false;
    }
    // If the grid covers just part of the area, the result is false from the start, however opaque
    // its pixels are.
    bool full_coverage = displayio_area_equal(area, &overlap);

    // A transpose in the grid and one in its group cancel out. When one remains, the grid's own
    // flips trade axes, because mirroring is applied to display axes here.
    bool transposed = self->transpose_xy != t->transpose_xy;
    bool fx = transposed ? self->flip_y : self->flip_x;
    bool fy = transposed ? self->flip_x : self->flip_y;
    // A flip and a negative step of the transform cancel out as well: flip_x set with dx below 0
    // gives no mirroring.
    bool mirror_x = fx != (t->dx < 0);
    bool mirror_y = fy != (t->dy < 0);

    // The rectangle of the grid's scaled image that the overlap shows.
    displayio_area_t grid;
    displayio_area_transform_within(mirror_x, mirror_y, transposed, &overlap, &current_area, &grid);
    // The transform kept the rectangle at the grid's display corner; the shift makes it start at
    // 0, as the tile arithmetic below needs.
    displayio_area_shift(&grid, static_cast<int16_t>(-current_area.x1), static_cast<int16_t>(-current_area.y1));

    int32_t area_width = displayio_area_width(area);
    int32_t cur_w = displayio_area_width(&current_area);
    int32_t cur_h = displayio_area_height(&current_area);
    // The index of a display pixel from its grid position, one step of gx at a time.
    int32_t step_x = mirror_x ? -1 : 1;
    int32_t step_y = mirror_y ? -area_width : area_width;
    // With a transpose, moving along a grid row moves down or up a display column. For an area 100
    // pixels wide that is also mirrored in y, each step of gx changes the index by -100.
    int32_t step_gx = transposed ? step_y : step_x;

    displayio_pixel_sink_t sink = {colorspace->depth, colorspace->pixels_in_byte_share_row,
                                   colorspace->reverse_pixels_in_byte, static_cast<uint32_t>(area_width), buffer};
    source_kind_t source = source_kind(bitmap);
    shader_kind_t shader = shader_kind(pixel_shader);
    const displayio_tile_shader_p_t *mapper =
        shader == SHADER_MAPPER ? displayio_tile_shader_of(pixel_shader) : nullptr;
    uint32_t scale = t->scale;

    for (int32_t gy = grid.y1; gy < grid.y2; gy++) {
        uint32_t ly = scale == 1 ? static_cast<uint32_t>(gy) : static_cast<uint32_t>(gy) / scale;
        // The scroll offset wraps round the grid: with height_in_tiles 5 and top_left_y 3, tile
        // row 4 reads row 7 % 5 = 2.
        uint32_t cy = (ly / self->tile_height + top_left_y) % self->height_in_tiles;
        uint32_t row_in_tile = ly % self->tile_height;
        // Display position of the row's first pixel.
        int32_t a = transposed ? gy : grid.x1;
        int32_t b = transposed ? grid.x1 : gy;
        int32_t px = current_area.x1 + (mirror_x ? cur_w - 1 - a : a);
        int32_t py = current_area.y1 + (mirror_y ? cur_h - 1 - b : b);
        // The overlap lies inside area, so the index is never negative, and the steps keep it
        // within the area's pixels.
        int32_t i = (py - area->y1) * area_width + (px - area->x1);
        // The tile under the pixel changes only at tile edges: it is looked up again only there.
        uint32_t tile_column = UINT32_MAX, tile = 0, tile_sx = 0, sy = 0, tile_cx = 0;
        for (int32_t gx = grid.x1; gx < grid.x2; gx++, i += step_gx) {
            // Each mask word holds 32 pixels: index 37 is bit 5 of word 1.
            uint32_t bit = 1u << (i & 31);
            // A set bit means that a pixel has already been painted here. Skipping it leaves
            // full_coverage alone, since the pixel needs nothing more.
            if (mask[i >> 5] & bit) {
                continue;
            }
            uint32_t lx = scale == 1 ? static_cast<uint32_t>(gx) : static_cast<uint32_t>(gx) / scale;
            uint32_t column = lx / self->tile_width;
            if (column != tile_column) {
                tile_column = column;
                uint32_t cx = (column + top_left_x) % self->width_in_tiles;
                tile_cx = cx;
                tile = displayio_tilegrid_tile_at(self, cy * self->width_in_tiles + cx);
                // Tiles are numbered along the rows of the source. With 4 tiles per row and 8 by 8
                // tiles, tile 5 starts at x = (5 % 4) * 8 = 8, and its row 3 is y = 1 * 8 + 3 =
                // 11.
                tile_sx = (tile % self->bitmap_width_in_tiles) * self->tile_width;
                sy = (tile / self->bitmap_width_in_tiles) * self->tile_height + row_in_tile;
            }
            uint32_t sx = tile_sx + (lx - column * self->tile_width);

            displayio_input_pixel_t input;
            input.pixel = 0;
            // The source readers take signed 16-bit positions. A position beyond that range is not
            // read, and the shader gets 0 for it.
            if (sx <= INT16_MAX && sy <= INT16_MAX) {
                if (source == SOURCE_BITMAP) {
                    input.pixel =
                        common_hal_displayio_bitmap_get_pixel(static_cast<displayio_bitmap_t *>(KO_OBJ_TO_PTR(bitmap)),
                                                              static_cast<int16_t>(sx), static_cast<int16_t>(sy));
                } else if (source == SOURCE_ONDISK) {
                    input.pixel = common_hal_displayio_ondiskbitmap_get_pixel(
                        static_cast<displayio_ondiskbitmap_t *>(KO_OBJ_TO_PTR(bitmap)), static_cast<int16_t>(sx),
                        static_cast<int16_t>(sy));
                }
            }
            // The shader gets the position in the scaled grid as well as the position in the
            // source, since a color may depend on either.
            input.x = static_cast<uint16_t>(gx);
            input.y = static_cast<uint16_t>(gy);
            input.tile = static_cast<uint8_t>(tile);
            input.tile_x = static_cast<uint16_t>(sx);
            input.tile_y = static_cast<uint16_t>(sy);
            displayio_output_pixel_t output = {0, true};
            switch (shader) {
                case SHADER_NONE: output.pixel = input.pixel; break;
                case SHADER_PALETTE:
                    displayio_palette_get_color(static_cast<displayio_palette_t *>(KO_OBJ_TO_PTR(pixel_shader)),
                                                colorspace, &input, &output);
                    break;
                case SHADER_CONVERTER:
                    displayio_colorconverter_convert(
                        static_cast<displayio_colorconverter_t *>(KO_OBJ_TO_PTR(pixel_shader)), colorspace, &input,
                        &output);
                    break;
                case SHADER_MAPPER:
                    mapper->get_color(pixel_shader, colorspace, &input, &output, static_cast<uint16_t>(tile_cx),
                                      static_cast<uint16_t>(cy));
                    break;
                case SHADER_OTHER: break;
            }
            // A transparent pixel keeps its mask bit clear, so that a layer below can still paint
            // it.
            if (!output.opaque) {
                full_coverage = false;
                continue;
            }
            mask[i >> 5] |= bit;
            sink.store(static_cast<uint32_t>(i), output.pixel);
        }
    }
    return full_coverage;
}

static bool grid_hidden(const displayio_tilegrid_t *self) {
    return self->hidden || self->hidden_by_parent;
}

// An empty previous_area means that nothing of the grid is on screen;
// displayio_tilegrid_finish_refresh makes it empty by setting x2 to x1.
static bool first_draw(const displayio_tilegrid_t *self) {
    return self->previous_area.x1 == self->previous_area.x2;
}

// The grid-pixel dirty area, turned into display coordinates in place.
static void dirty_area_to_display(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = self->absolute_transform;
    int32_t px = t->transpose_xy ? self->y : self->x;
    int32_t py = t->transpose_xy ? self->x : self->y;
    int32_t x1 = self->dirty_area.x1, x2 = self->dirty_area.x2;
    int32_t y1 = self->dirty_area.y1, y2 = self->dirty_area.y2;
    // A flip swaps the order of the corners: with pixel_width 16, the span 2 to 4 becomes 14 to
    // 12. With t->x 10, dx 2 and px 5, it lands at 48 and 44, which displayio_area_canon puts back
    // in order as 44 to 48.
    if (self->flip_x) {
        x1 = self->pixel_width - x1;
        x2 = self->pixel_width - x2;
    }
    if (self->flip_y) {
        y1 = self->pixel_height - y1;
        y2 = self->pixel_height - y2;
    }
    if (self->transpose_xy != t->transpose_xy) {
        int32_t tmp = x1;
        x1 = y1;
        y1 = tmp;
        tmp = x2;
        x2 = y2;
        y2 = tmp;
    }
    displayio_area_t *d = &self->dirty_area;
    d->x1 = static_cast<int16_t>(t->x + t->dx * (px + x1));
    d->y1 = static_cast<int16_t>(t->y + t->dy * (py + y1));
    d->x2 = static_cast<int16_t>(t->x + t->dx * (px + x2));
    d->y2 = static_cast<int16_t>(t->y + t->dy * (py + y2));
    displayio_area_canon(d);
}

// Puts the grid's changed areas in front of tail and returns the new head, or tail itself when
// nothing changed. The list links areas held in the grid, so they must stay as they are until the
// caller has worked through it.
displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail) {
    bool first = first_draw(self);
    if (grid_hidden(self)) {
        self->rendered_hidden = true;
        // A hidden grid that is not on screen has nothing to erase. Otherwise its old place is
        // redrawn, and since displayio_tilegrid_fill_area paints nothing for a hidden grid,
        // whatever lies beneath appears.
        if (first) {
            return tail;
        }
        self->previous_area.next = tail;
        return &self->previous_area;
    }
    if (self->moved && !first) {
        displayio_area_union(&self->previous_area, &self->current_area, &self->dirty_area);
        uint64_t grid_pixels = static_cast<uint64_t>(self->pixel_width) * self->pixel_height;
        // One joined area is used unless it is much larger than the grid. A 20 by 10 grid moved 5
        // pixels right joins to 25 by 10 = 250, within 2 * 200, so one area does; moved 100 pixels
        // it would be 1200, so the old and new places are listed apart.
        if (displayio_area_size(&self->dirty_area) <= 2 * grid_pixels) {
            self->dirty_area.next = tail;
            return &self->dirty_area;
        }
        self->previous_area.next = tail;
        self->current_area.next = &self->previous_area;
        return &self->current_area;
    }
    if (source_kind(self->bitmap) == SOURCE_BITMAP) {
        displayio_bitmap_t *bitmap = static_cast<displayio_bitmap_t *>(self->bitmap);
        displayio_area_t *refresh = displayio_bitmap_get_refresh_areas(bitmap, tail);
        // An unchanged head means that the bitmap reported no change.
        if (refresh != tail) {
            // The bitmap's own area says where the change shows only when one cell shows it.
            if (self->tiles_in_bitmap == 1 && self->width_in_tiles == 1 && self->height_in_tiles == 1) {
                displayio_area_copy(refresh, &self->dirty_area);
                self->partial_change = true;
            } else {
                self->full_change = true;
            }
        }
    }
    switch (shader_kind(self->pixel_shader)) {
        case SHADER_PALETTE:
            // The result is or-ed in, so a full change already noted by the bitmap or the grid is
            // not lost.
            self->full_change |=
                displayio_palette_needs_refresh(static_cast<displayio_palette_t *>(self->pixel_shader));
            break;
        case SHADER_CONVERTER:
            self->full_change |=
                displayio_colorconverter_needs_refresh(static_cast<displayio_colorconverter_t *>(self->pixel_shader));
            break;
        default: break;
    }
    // A full redraw covers any partial change, so it is decided first.
    if (self->full_change || first) {
        self->current_area.next = tail;
        return &self->current_area;
    }
    if (self->partial_change) {
        // After this, dirty_area holds display coordinates, so it must not be converted again
        // before displayio_tilegrid_finish_refresh clears partial_change.
        dirty_area_to_display(self);
        self->dirty_area.next = tail;
        return &self->dirty_area;
    }
    return tail;
}

// Call this after the areas have been painted: it drops the flags that
// displayio_tilegrid_get_refresh_areas reads, and a change not yet drawn would be forgotten.
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self) {
    bool first = first_draw(self);
    if (grid_hidden(self) && !first) {
        // Only the width is collapsed, which is what first_draw tests, so showing the grid again
        // redraws it whole.
        self->previous_area.x2 = self->previous_area.x1;
    } else if (self->moved || first) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    }
    self->moved = false;
    self->full_change = false;
    self->partial_change = false;
    // The shader and the bitmap keep their own change state, so they too are told that the refresh
    // is over.
    switch (shader_kind(self->pixel_shader)) {
        case SHADER_PALETTE:
            displayio_palette_finish_refresh(static_cast<displayio_palette_t *>(self->pixel_shader));
            break;
        case SHADER_CONVERTER:
            displayio_colorconverter_finish_refresh(static_cast<displayio_colorconverter_t *>(self->pixel_shader));
            break;
        default: break;
    }
    if (source_kind(self->bitmap) == SOURCE_BITMAP) {
        displayio_bitmap_finish_refresh(static_cast<displayio_bitmap_t *>(self->bitmap));
    }
}
