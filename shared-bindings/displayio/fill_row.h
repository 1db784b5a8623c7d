// What the fill_row methods of the display classes share.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

// Renders row y of the display's root group into buffer (16-bit pixels, two to a word) and
// returns it. ValueError when the display is not 16 bits deep or the buffer is too small; with
// bytearray_only, also when the buffer is not a bytearray.
ko_obj_t displayio_display_core_fill_row(displayio_display_core_t *core, ko_int_t y, ko_obj_t buffer,
                                         bool bytearray_only);
// The display classes' fill_row(y, buffer), its arguments after self parsed here.
ko_obj_t displayio_display_core_fill_row_call(displayio_display_core_t *core, size_t n_args, const ko_obj_t *pos_args,
                                              ko_map_t *kw_args, bool bytearray_only);
