// The GIF writer's record: a stream, its byte buffer and the input pixel format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/stream.h"
#include "shared-module/displayio/colorspace.h"

struct gifio_gifwriter_t {
    ko_obj_base_t base;
    ko_obj_t file;  // null once closed
    const ko_stream_p_t *file_proto;
    displayio_colorspace_t colorspace;
    int width, height;
    int error;
    uint8_t *data;
    size_t cur, size;
    bool own_file;
    bool byteswap;
    bool dither;
    bool busy;  // while a frame goes out: the file's write may run Python code meanwhile
};
