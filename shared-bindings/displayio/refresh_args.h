// The frame times of the refresh methods of the display classes.
#pragma once

#include <cstdint>

#include "py/obj.h"

// 1000 / fps in whole ms; None and -1 give 0xFFFFFFFF (no pacing); 0 and other negatives raise
// ValueError; above 1000 fps give 1 ms.
uint32_t displayio_target_ms_per_frame(ko_obj_t target_frames_per_second);
// 1000 / fps; 0 or less gives 0xFFFFFFFF (no minimum).
uint32_t displayio_maximum_ms_per_real_frame(ko_int_t minimum_frames_per_second);
