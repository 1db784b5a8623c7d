// displayio.TileGrid: the type record and the grid operations the binding calls.
#pragma once

#include <cstdint>

#include "shared-module/displayio/TileGrid.h"

// Declares the grid as the binding sees it: a rectangle of cells, each holding the number of a
// tile cut from a source bitmap, drawn through a pixel shader at a position. The binding validates
// arguments first and then calls these operations, many of which take values already narrowed to
// 16 bits.
extern const ko_obj_type_t displayio_tilegrid_type;

// The TileGrid record behind obj (a TileGrid or an instance of a subclass); TypeError otherwise.
displayio_tilegrid_t *native_tilegrid(ko_obj_t obj);
// Returns normally for a usable shader and raises TypeError otherwise, so it belongs before any
// store.
void displayio_tilegrid_validate_pixel_shader(ko_obj_t pixel_shader);

// width and height count cells, tile_width and tile_height are pixels, and the bitmap's own size
// is given in tiles. The binding passes x and y as 16-bit patterns of signed positions, so -1
// arrives as 65535.
void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, ko_obj_t bitmap,
                                             uint16_t bitmap_width_in_tiles, uint16_t bitmap_height_in_tiles,
                                             ko_obj_t pixel_shader, uint16_t width, uint16_t height,
                                             uint16_t tile_width, uint16_t tile_height, uint16_t x, uint16_t y,
                                             uint16_t default_tile);
bool common_hal_displayio_tilegrid_get_hidden(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden);
ko_int_t common_hal_displayio_tilegrid_get_x(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, ko_int_t x);
ko_int_t common_hal_displayio_tilegrid_get_y(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, ko_int_t y);
ko_obj_t common_hal_displayio_tilegrid_get_pixel_shader(displayio_tilegrid_t *self);
// The binding checks the shader's type and that the grid is on the collected heap before it calls
// this.
void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, ko_obj_t pixel_shader);
ko_obj_t common_hal_displayio_tilegrid_get_bitmap(displayio_tilegrid_t *self);
// The binding first checks that the new bitmap has the old one's pixel size, as no new tile layout
// is passed here.
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, ko_obj_t bitmap);
uint16_t common_hal_displayio_tilegrid_get_width(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_height(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_tile_width(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_tile_height(displayio_tilegrid_t *self);
// Cell coordinates lie inside the grid; the callers check.
uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
// The binding keeps tile_index below the grid's tiles_in_bitmap.
void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile_index);
bool common_hal_displayio_tilegrid_get_flip_x(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x);
bool common_hal_displayio_tilegrid_get_flip_y(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y);
bool common_hal_displayio_tilegrid_get_transpose_xy(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy);
// Takes full-width coordinates, so a caller need not narrow a point that lies far off the display.
bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, ko_int_t x, ko_int_t y);
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
