// The JPEG decoder's record: the kit's state and work area inline, the source and the destination.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/tjpgd/tjpgd.h"
#include "py/obj.h"
#include "shared-module/bitmaptools/__init__.h"
#include "shared-module/displayio/Bitmap.h"

constexpr size_t JPEGIO_WORKSPACE_BYTES = 3500;

struct jpegio_jpegdecoder_obj_t {
    ko_obj_base_t base;
    JDEC decoder;
    uint8_t workspace[JPEGIO_WORKSPACE_BYTES];
    ko_obj_t data_obj;         // the attached source, null when none
    ko_buffer_info_t bufinfo;  // a buffer source: the next byte not consumed and the bytes left
    size_t consumed;           // bytes of a buffer source read so far
    displayio_bitmap_t *dest;
    uint16_t x, y;
    bitmaptools_rect_t lim;
    uint32_t skip_source_index, skip_dest_index;
    bool skip_source_index_none, skip_dest_index_none;
    bool busy;  // while open() or decode() reads: a file's device may run Python code meanwhile
};
