// TileGrids: tile indexes, transforms and dirty areas.
#include "shared-bindings/displayio/TileGrid.h"

#include "py/malloc.h"
#include "py/runtime.h"
#include "shared-module/displayio/tile_shader.h"

// Keeps a grid of tile indexes over a bitmap, works out the screen area it covers and records what
// has to be redrawn. Tile entries take one or two bytes, depending on tiles_in_bitmap, and small
// grids keep them inside the pointer field itself. The parent hands down a transform through
// displayio_tilegrid_update_transform, and from then on position changes recompute current_area.
// Changes are noted in three flags: moved for a new footprint, full_change for new content
// throughout, and partial_change for the tiles gathered in dirty_area.
static bool wide_entries(const displayio_tilegrid_t *self) {
    return self->tiles_in_bitmap > 255;
}

// The entries, or null when the grid has no tile array.
static uint8_t *tile_entries(displayio_tilegrid_t *self) {
    if (self->inline_tiles) {
        return reinterpret_cast<uint8_t *>(&self->tiles);
    }
    return static_cast<uint8_t *>(self->tiles);
}

// Index is row-major and is not checked here. A grid without an array reads as tile 0 everywhere.
uint16_t displayio_tilegrid_tile_at(displayio_tilegrid_t *self, uint32_t index) {
    uint8_t *entries = tile_entries(self);
    if (entries == nullptr) {
        return 0;
    }
    return wide_entries(self) ? reinterpret_cast<uint16_t *>(entries)[index] : entries[index];
}

static void store_tile(displayio_tilegrid_t *self, uint8_t *entries, uint32_t index, uint16_t tile) {
    if (wide_entries(self)) {
        reinterpret_cast<uint16_t *>(entries)[index] = tile;
    } else {
        entries[index] = static_cast<uint8_t>(tile);
    }
}

// Only the address of this variable matters, as a unique mark that displayio_tile_shader_of
// compares against.
const char displayio_tile_shader_tag = 0;

// Returns the shader's protocol table, or null for anything that is not a tile shader, so callers
// can use the result as a type test as well.
const displayio_tile_shader_p_t *displayio_tile_shader_of(ko_obj_t shader) {
    if (!ko_obj_is_obj(shader)) {
        return nullptr;
    }
    // Only the shader's own type: a class made in Python from it inherits the slot, but its
    // objects are instances, not the shader's record.
    const ko_obj_type_t *type = ko_obj_get_type(shader);
    if (ko_obj_is_instance_type(type)) {
        return nullptr;
    }
    auto *p = static_cast<const displayio_tile_shader_p_t *>(KO_OBJ_TYPE_GET_SLOT_OR_NULL(type, protocol));
    // Other types may fill the protocol slot with tables of their own, so a filled slot proves
    // nothing until the tag matches.
    return p != nullptr && p->tag == &displayio_tile_shader_tag ? p : nullptr;
}

// A tile shader (a TilePaletteMapper) is sized to the grid that takes it.
static void bind_mapper(displayio_tilegrid_t *self, ko_obj_t shader) {
    if (const displayio_tile_shader_p_t *p = displayio_tile_shader_of(shader)) {
        p->bind(shader, self);
    }
}

void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, ko_obj_t bitmap,
                                             uint16_t bitmap_width_in_tiles, uint16_t bitmap_height_in_tiles,
                                             ko_obj_t pixel_shader, uint16_t width, uint16_t height,
                                             uint16_t tile_width, uint16_t tile_height, uint16_t x, uint16_t y,
                                             uint16_t default_tile) {
    // Widened before multiplying, so that the product of two 16-bit sizes is formed in unsigned
    // 32-bit arithmetic.
    uint32_t total_tiles = static_cast<uint32_t>(width) * height;
    self->bitmap_width_in_tiles = bitmap_width_in_tiles;
    // Must be set before wide_entries is asked, because it decides the entry size for the array
    // and for every later access.
    self->tiles_in_bitmap = static_cast<uint16_t>(bitmap_width_in_tiles * bitmap_height_in_tiles);
    size_t entry_size = wide_entries(self) ? 2 : 1;
    // With a 4-byte pointer, four one-byte or two two-byte entries fit in the field, so a 2 by 2
    // grid over a small bitmap needs no allocation.
    uint32_t inline_capacity = sizeof(self->tiles) / entry_size;
    uint8_t *entries;
    if (total_tiles <= inline_capacity) {
        self->tiles = nullptr;
        // Set before tile_entries is called, which would otherwise return the null pointer just
        // stored instead of the field's address.
        self->inline_tiles = true;
        entries = tile_entries(self);
    } else {
        entries = static_cast<uint8_t *>(m_malloc_without_collect(m_array_bytes(entry_size, total_tiles)));
        self->tiles = entries;
        self->inline_tiles = false;
    }
    for (uint32_t i = 0; i < total_tiles; i++) {
        store_tile(self, entries, i, default_tile);
    }
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    self->x = static_cast<int16_t>(x);
    self->y = static_cast<int16_t>(y);
    self->pixel_width = static_cast<uint16_t>(width * tile_width);
    self->pixel_height = static_cast<uint16_t>(height * tile_height);
    self->tile_width = tile_width;
    self->tile_height = tile_height;
    self->bitmap = bitmap;
    self->pixel_shader = pixel_shader;
    self->in_group = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    // Equal x ends mark the previous area as empty, which displayio_tilegrid_get_previous_area
    // reports as nothing there.
    self->previous_area.x1 = -1;
    self->previous_area.x2 = -1;
    self->flip_x = false;
    self->flip_y = false;
    self->transpose_xy = false;
    self->absolute_transform = nullptr;
    // Comes last so that the shader's bind call sees a grid whose size, bitmap and tiles are
    // already filled in.
    bind_mapper(self, pixel_shader);
}

bool common_hal_displayio_tilegrid_get_hidden(displayio_tilegrid_t *self) {
    return self->hidden;
}

// Showing the grid asks for a full redraw; hiding it does not. Clearing rendered_hidden drops the
// record of an earlier hidden state, whichever way the flag goes.
void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden) {
    self->hidden = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

// Kept apart from the grid's own hidden flag, so showing the parent again does not reveal a grid
// that was hidden by itself.
void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden) {
    self->hidden_by_parent = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

bool displayio_tilegrid_get_rendered_hidden(displayio_tilegrid_t *self) {
    return self->rendered_hidden;
}

// Returns false and leaves area untouched when the previous area is empty.
bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *area) {
    if (self->previous_area.x1 == self->previous_area.x2) {
        return false;
    }
    displayio_area_copy(&self->previous_area, area);
    return true;
}

// Lets the area code run before the grid has a parent, with null_transform standing in for the
// missing transform.
static const displayio_buffer_transform_t *transform_of(const displayio_tilegrid_t *self) {
    return self->absolute_transform != nullptr ? self->absolute_transform : &null_transform;
}

// One axis of the footprint: the ends origin + pos * step and origin + (pos + extent) * step, in
// order, each held to the signed 16-bit range (origin is a transform's signed position held in 16
// bits).
static void place(uint16_t origin, int32_t pos, int32_t extent, int32_t step, int16_t *lo, int16_t *hi) {
    // Reads the 16 bits as signed again: a stored 0xfff6 means -10, not 65526.
    int32_t o = static_cast<int16_t>(origin);
    int16_t a = displayio_clamp16(o + pos * step);
    int16_t b = displayio_clamp16(o + (pos + extent) * step);
    // A negative step runs the axis backwards. Origin 100, pos 10, extent 20 and step -2 give 80
    // and 40, which are swapped to 40 and 80.
    if (b < a) {
        int16_t t = a;
        a = b;
        b = t;
    }
    *lo = a;
    *hi = b;
}

// Two transposes matter here. The grid's own one decides which pixel size lies along its x axis,
// and the parent's one decides whether that axis ends up as x or y on the screen.
static void update_current_x(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t extent = self->transpose_xy ? self->pixel_height : self->pixel_width;
    if (t->transpose_xy) {
        place(t->y, self->x, extent, t->dy, &self->current_area.y1, &self->current_area.y2);
    } else {
        place(t->x, self->x, extent, t->dx, &self->current_area.x1, &self->current_area.x2);
    }
}

// The counterpart of update_current_x with both choices mirrored. Together the two fill all four
// edges of current_area, so a change of transform or transpose needs both.
static void update_current_y(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t extent = self->transpose_xy ? self->pixel_width : self->pixel_height;
    if (t->transpose_xy) {
        place(t->x, self->y, extent, t->dx, &self->current_area.x1, &self->current_area.x2);
    } else {
        place(t->y, self->y, extent, t->dy, &self->current_area.y1, &self->current_area.y2);
    }
}

// A null transform detaches the grid: in_group falls, while current_area and moved keep their
// values. The pointer itself is stored, so the transform must outlive the grid's stay in the
// group.
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *transform) {
    self->in_group = transform != nullptr;
    self->absolute_transform = transform;
    if (transform != nullptr) {
        self->moved = true;
        // Runs after absolute_transform is stored, since both updates read it from there.
        update_current_x(self);
        update_current_y(self);
    }
}

ko_int_t common_hal_displayio_tilegrid_get_x(displayio_tilegrid_t *self) {
    return self->x;
}

void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, ko_int_t x) {
    // Compares after narrowing to 16 bits, the form that is stored, so an unchanged position
    // causes no redraw.
    if (self->x == static_cast<int16_t>(x)) {
        return;
    }
    self->moved = true;
    self->x = static_cast<int16_t>(x);
    // Outside a group there is no screen area to keep up; displayio_tilegrid_update_transform
    // works it out when a transform arrives.
    if (self->absolute_transform != nullptr) {
        update_current_x(self);
    }
}

ko_int_t common_hal_displayio_tilegrid_get_y(displayio_tilegrid_t *self) {
    return self->y;
}

void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, ko_int_t y) {
    if (self->y == static_cast<int16_t>(y)) {
        return;
    }
    self->moved = true;
    self->y = static_cast<int16_t>(y);
    if (self->absolute_transform != nullptr) {
        update_current_y(self);
    }
}

ko_obj_t common_hal_displayio_tilegrid_get_pixel_shader(displayio_tilegrid_t *self) {
    return self->pixel_shader;
}

// The new shader may colour every pixel differently, so the whole grid is marked, and a tile
// shader is bound to this grid just as in the constructor.
void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, ko_obj_t pixel_shader) {
    self->pixel_shader = pixel_shader;
    self->full_change = true;
    bind_mapper(self, pixel_shader);
}

ko_obj_t common_hal_displayio_tilegrid_get_bitmap(displayio_tilegrid_t *self) {
    return self->bitmap;
}

// Only the bitmap reference changes. Tile size, tiles_in_bitmap and the stored indexes stay as
// they were, so they go on applying to the new bitmap.
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, ko_obj_t bitmap) {
    self->bitmap = bitmap;
    self->full_change = true;
}

uint16_t common_hal_displayio_tilegrid_get_width(displayio_tilegrid_t *self) {
    return self->width_in_tiles;
}

uint16_t common_hal_displayio_tilegrid_get_height(displayio_tilegrid_t *self) {
    return self->height_in_tiles;
}

uint16_t common_hal_displayio_tilegrid_get_tile_width(displayio_tilegrid_t *self) {
    return self->tile_width;
}

uint16_t common_hal_displayio_tilegrid_get_tile_height(displayio_tilegrid_t *self) {
    return self->tile_height;
}

uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    // Tiles are stored row by row: in a grid 10 wide, x = 3 and y = 2 is entry 23.
    return displayio_tilegrid_tile_at(self, static_cast<uint32_t>(y) * self->width_in_tiles + x);
}

// Checks the tile index but not the position, so x and y must already lie inside the grid.
void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile_index) {
    if (tile_index >= self->tiles_in_bitmap) {
        ko_raise_ValueError(KO_ERROR_TEXT("Tile index out of bounds"));
    }
    uint8_t *entries = tile_entries(self);
    if (entries == nullptr) {
        return;
    }
    store_tile(self, entries, static_cast<uint32_t>(y) * self->width_in_tiles + x, tile_index);
    // Takes the grid position, not the screen position; the scroll offset is applied in there.
    displayio_tilegrid_mark_tile_dirty(self, x, y);
}

// Brings v into 0 to n - 1 for a positive n. The % operator keeps the sign of v, so -7 with n = 10
// gives -7 and is then raised to 3.
static int32_t wrap(int32_t v, int32_t n) {
    int32_t r = v % n;
    return r < 0 ? r + n : r;
}

// Adds one tile's rectangle to dirty_area, in the grid's own pixels, before position and transform
// are applied.
void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    // An empty grid has nothing to mark, and wrap would divide by zero.
    if (self->width_in_tiles == 0 || self->height_in_tiles == 0) {
        return;
    }
    // Finds where the tile appears after scrolling. With 10 columns and top_left_x = 8, column 1
    // shows at 1 - 8 = -7, wrapped to 3; at 16 pixels per tile that covers x from 48 up to 64.
    int32_t tx = wrap(static_cast<int32_t>(x) - self->top_left_x, self->width_in_tiles);
    int32_t ty = wrap(static_cast<int32_t>(y) - self->top_left_y, self->height_in_tiles);
    displayio_area_t area;
    area.x1 = static_cast<int16_t>(tx * self->tile_width);
    area.x2 = static_cast<int16_t>(area.x1 + self->tile_width);
    area.y1 = static_cast<int16_t>(ty * self->tile_height);
    area.y2 = static_cast<int16_t>(area.y1 + self->tile_height);
    // dirty_area means something only while partial_change is set. The first tile therefore
    // replaces the old contents, and later ones widen the rectangle to hold them all.
    if (self->partial_change) {
        displayio_area_union(&self->dirty_area, &area, &self->dirty_area);
    } else {
        displayio_area_copy(&area, &self->dirty_area);
    }
    self->partial_change = true;
}

bool common_hal_displayio_tilegrid_get_flip_x(displayio_tilegrid_t *self) {
    return self->flip_x;
}

// Flipping rearranges the pixels inside the same footprint, so a full redraw is enough and no area
// is recomputed.
void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x) {
    if (self->flip_x == flip_x) {
        return;
    }
    self->flip_x = flip_x;
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_get_flip_y(displayio_tilegrid_t *self) {
    return self->flip_y;
}

void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y) {
    if (self->flip_y == flip_y) {
        return;
    }
    self->flip_y = flip_y;
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_get_transpose_xy(displayio_tilegrid_t *self) {
    return self->transpose_xy;
}

void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy) {
    if (self->transpose_xy == transpose_xy) {
        return;
    }
    self->transpose_xy = transpose_xy;
    // A square grid covers the same area either way and only its content changes. Otherwise width
    // and height trade places: 32 by 16 pixels becomes 16 by 32, which counts as a move.
    if (self->pixel_width == self->pixel_height) {
        self->full_change = true;
        return;
    }
    // Both updates read transpose_xy, so they must follow its assignment above. They need no check
    // for a missing parent, because transform_of supplies a transform.
    update_current_x(self);
    update_current_y(self);
    self->moved = true;
}

// Tests in the coordinates of the grid's own x and y, without the parent's transform. The far
// edges are excluded: x = 10 with 4 tiles of 8 pixels accepts 10 to 41. The sums are 32-bit, so
// they can exceed the 16-bit position range.
bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, ko_int_t x, ko_int_t y) {
    int32_t right = self->x + self->width_in_tiles * self->tile_width;
    int32_t bottom = self->y + self->height_in_tiles * self->tile_height;
    return x >= self->x && x < right && y >= self->y && y < bottom;
}

// Scrolls by changing which tile appears in the top left cell, leaving the stored tiles in place.
// Any cell may now show another tile, hence the full redraw.
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    self->top_left_x = x;
    self->top_left_y = y;
    self->full_change = true;
}
