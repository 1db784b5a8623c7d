// The Group record: an ordered list of layers placed together at an offset and a scale.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_group_t {
    ko_obj_base_t base;
    ko_obj_list_t *members;                           // index 0 is drawn first, the last member on top
    displayio_buffer_transform_t absolute_transform;  // the layers keep a pointer to it
    displayio_area_t dirty_area;                      // what removed layers covered, while item_removed is set
    // The transform last handed down by the parent, kept so that moves and rescales recompute
    // the group's own exactly, whatever it saturated to.
    displayio_buffer_transform_t parent_transform;
    int16_t x;
    int16_t y;
    uint16_t scale;
    bool item_removed : 1;
    bool in_group : 1;  // a member of a group or the root group of a display
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool readonly : 1;
};

void displayio_group_construct(displayio_group_t *self, ko_obj_list_t *members, uint32_t scale, ko_int_t x, ko_int_t y);
// RuntimeError "Read-only" on a read-only group.
void displayio_group_check_readonly(displayio_group_t *self);
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden);
void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent_transform);
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *out);

// The refresh cycle: walks from the display, which stop descending when the machine stack runs short.
displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail);
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
void displayio_group_finish_refresh(displayio_group_t *self);
