// The zlib module: decompression of whole zlib, gzip and bare DEFLATE streams.
#pragma once

#include "py/obj.h"

// wbits above 15 reads gzip framing, 0 to 15 zlib framing, below 0 bare DEFLATE; answers a new
// bytearray, or raises ValueError with the inflater's status.
ko_obj_t common_hal_zlib_decompress(ko_obj_t data, ko_int_t wbits);
