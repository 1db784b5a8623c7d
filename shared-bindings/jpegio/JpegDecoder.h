// jpegio.JpegDecoder: the type record and the decoder's operations.
#pragma once

#include "shared-module/jpegio/JpegDecoder.h"

// Declares the calls behind the JpegDecoder bindings, which work on one decoder record: construct
// it, attach a source, then decode.
extern const ko_obj_type_t jpegio_jpegdecoder_type;

void common_hal_jpegio_jpegdecoder_construct(jpegio_jpegdecoder_obj_t *self);
// Each attaches a source, reads its headers and answers (width, height).
ko_obj_t common_hal_jpegio_jpegdecoder_set_source_file(jpegio_jpegdecoder_obj_t *self, ko_obj_t file_obj);
ko_obj_t common_hal_jpegio_jpegdecoder_set_source_buffer(jpegio_jpegdecoder_obj_t *self, ko_obj_t buffer_obj);
void common_hal_jpegio_jpegdecoder_close(jpegio_jpegdecoder_obj_t *self);
// The decode binding asks this before it calls decode_into, and raises RuntimeError on false.
bool common_hal_jpegio_jpegdecoder_has_source(jpegio_jpegdecoder_obj_t *self);
// Each skip index comes with a flag. When the flag is true the program gave None, and the 0 passed
// as the index is not a real choice.
void common_hal_jpegio_jpegdecoder_decode_into(jpegio_jpegdecoder_obj_t *self, displayio_bitmap_t *bitmap, int scale,
                                               int16_t x, int16_t y, const bitmaptools_rect_t *lim,
                                               uint32_t skip_source_index, bool skip_source_index_none,
                                               uint32_t skip_dest_index, bool skip_dest_index_none);
