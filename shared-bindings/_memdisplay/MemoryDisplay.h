// _memdisplay.MemoryDisplay: a test display that renders into memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared-module/_memdisplay/MemoryDisplay.h"

extern const ko_obj_type_t memdisplay_memorydisplay_type;

void common_hal_memdisplay_memorydisplay_construct(memdisplay_memorydisplay_obj_t *self, uint16_t width,
                                                   uint16_t height, uint16_t rotation, uint16_t color_depth,
                                                   bool grayscale, bool pixels_in_byte_share_row,
                                                   uint8_t bytes_per_cell, bool reverse_pixels_in_byte,
                                                   bool reverse_bytes_in_word);
displayio_group_t *common_hal_memdisplay_memorydisplay_get_root_group(memdisplay_memorydisplay_obj_t *self);
// False when the group is shown elsewhere or sits in a group.
bool common_hal_memdisplay_memorydisplay_set_root_group(memdisplay_memorydisplay_obj_t *self,
                                                        displayio_group_t *root_group);
uint16_t common_hal_memdisplay_memorydisplay_get_rotation(memdisplay_memorydisplay_obj_t *self);
void common_hal_memdisplay_memorydisplay_set_rotation(memdisplay_memorydisplay_obj_t *self, int rotation);
// Runs one refresh; on_area is told each clipped area drawn.
void common_hal_memdisplay_memorydisplay_refresh(memdisplay_memorydisplay_obj_t *self,
                                                 void (*on_area)(void *ctx, const displayio_area_t *area), void *ctx);
