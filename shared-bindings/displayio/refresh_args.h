// The frame times of the refresh methods of the display classes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// 1000 / fps in whole ms; None and -1 give 0xFFFFFFFF (no pacing); 0 and other negatives raise
// ValueError; above 1000 fps give 1 ms.
uint32_t displayio_target_ms_per_frame(ko_obj_t target_frames_per_second);
// 1000 / fps; 0 or less gives 0xFFFFFFFF (no minimum).
uint32_t displayio_maximum_ms_per_real_frame(ko_int_t minimum_frames_per_second);

// The keywords of the display classes' refresh(*, target_frames_per_second=None,
// minimum_frames_per_second=0), after self, as the two frame times.
void displayio_parse_refresh_args(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args,
                                  uint32_t *target_ms_per_frame, uint32_t *maximum_ms_per_real_frame);
