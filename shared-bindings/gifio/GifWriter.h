// gifio.GifWriter: the type record and the writer's operations.
#pragma once

#include "shared-module/gifio/GifWriter.h"

extern const ko_obj_type_t gifio_gifwriter_type;

void shared_module_gifio_gifwriter_construct(gifio_gifwriter_t *self, ko_obj_t file, int width, int height,
                                             displayio_colorspace_t colorspace, bool loop, bool dither, bool own_file);
// stride: the bytes from one row's start to the next, 0 when the rows follow one another.
void shared_module_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const ko_buffer_info_t *bufinfo, int16_t delay,
                                             size_t stride = 0);
void shared_module_gifio_gifwriter_close(gifio_gifwriter_t *self);
void shared_module_gifio_gifwriter_deinit(gifio_gifwriter_t *self);
bool shared_module_gifio_gifwriter_deinited(gifio_gifwriter_t *self);
void shared_module_gifio_gifwriter_check_for_deinit(gifio_gifwriter_t *self);
