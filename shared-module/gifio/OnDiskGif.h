// The GIF player's record: the kit's whole decoder state inline, the file and the frame Bitmap.
#pragma once

#include <cstdint>

#include "extmod/vfs_fat.h"
#include "lib/gif/gif.h"
#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"

struct gifio_ondiskgif_t {
    ko_obj_base_t base;
    GIFIMAGE gif;
    vyl_file_obj_t *file;
    displayio_bitmap_t *bitmap;  // null once deinitialised
    displayio_palette_t *palette;
    int32_t duration;
    int32_t frame_count;
    int32_t min_delay;
    int32_t max_delay;
    bool busy;  // while a frame is read: the file's device may run Python code meanwhile
};
