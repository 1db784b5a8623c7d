// displayio.Group: the type record and the group operations the binding calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared-module/displayio/Group.h"

extern const ko_obj_type_t displayio_group_type;

// The Group record behind obj (a Group or an instance of a subclass); ValueError otherwise.
displayio_group_t *native_group(ko_obj_t obj);

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, ko_int_t x, ko_int_t y);
bool common_hal_displayio_group_get_hidden(displayio_group_t *self);
void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden);
uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self);
void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale);
ko_int_t common_hal_displayio_group_get_x(displayio_group_t *self);
void common_hal_displayio_group_set_x(displayio_group_t *self, ko_int_t x);
ko_int_t common_hal_displayio_group_get_y(displayio_group_t *self);
void common_hal_displayio_group_set_y(displayio_group_t *self, ko_int_t y);
// Positions are normalised by the caller: 0 to length for insert, 0 to length - 1 otherwise.
void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, ko_obj_t layer);
ko_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index);
void common_hal_displayio_group_set(displayio_group_t *self, size_t index, ko_obj_t layer);
ko_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index);
size_t common_hal_displayio_group_get_len(displayio_group_t *self);
ko_int_t common_hal_displayio_group_index(displayio_group_t *self, ko_obj_t layer);
