// gifio.OnDiskGif: the type record and the player's operations.
#pragma once

#include "shared-module/gifio/OnDiskGif.h"

// Declares the operations on one gifio_ondiskgif_t record, which each call takes as its first
// argument. The construct call is handed a file object, not a path, so opening the file is the
// caller's business. The getters only need the record, while next_frame also takes a flag.
extern const ko_obj_type_t gifio_ondiskgif_type;

void common_hal_gifio_ondiskgif_construct(gifio_ondiskgif_t *self, vyl_file_obj_t *file, bool use_palette);
void common_hal_gifio_ondiskgif_deinit(gifio_ondiskgif_t *self);
bool common_hal_gifio_ondiskgif_deinited(gifio_ondiskgif_t *self);
// Lets go of the decoder's C-heap records: the finaliser's work.
void common_hal_gifio_ondiskgif_release(gifio_ondiskgif_t *self);
uint16_t common_hal_gifio_ondiskgif_get_width(gifio_ondiskgif_t *self);
uint16_t common_hal_gifio_ondiskgif_get_height(gifio_ondiskgif_t *self);
ko_obj_t common_hal_gifio_ondiskgif_get_bitmap(gifio_ondiskgif_t *self);
ko_obj_t common_hal_gifio_ondiskgif_get_palette(gifio_ondiskgif_t *self);
// Duration, frame count and both delays are signed 32-bit values, unlike the unsigned 16-bit width
// and height.
int32_t common_hal_gifio_ondiskgif_get_duration(gifio_ondiskgif_t *self);
int32_t common_hal_gifio_ondiskgif_get_frame_count(gifio_ondiskgif_t *self);
int32_t common_hal_gifio_ondiskgif_get_min_delay(gifio_ondiskgif_t *self);
int32_t common_hal_gifio_ondiskgif_get_max_delay(gifio_ondiskgif_t *self);
uint32_t common_hal_gifio_ondiskgif_next_frame(gifio_ondiskgif_t *self, bool set_dirty);
