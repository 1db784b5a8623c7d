// A display whose panel is a frame in memory: the display core and its refresh, with nothing on a bus.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

struct memdisplay_memorydisplay_obj_t {
    ko_obj_base_t base;
    displayio_display_core_t core;
    uint8_t *frame;  // the native screen in the fill buffer's packing
    uint32_t frame_length;
    uint16_t frame_width;  // the native size, rounded up to whole cells of a packed format
    uint16_t frame_height;
};
