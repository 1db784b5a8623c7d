// A display over any object that offers the frame-buffer protocol: its pixels live in a buffer in
// the panel's own format, and swapbuffers sends the rows that changed.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

// The operations a frame-buffer object offers; an empty optional field means the display's default.
struct _framebuffer_p_t {
    uint16_t name;  // KO_QSTR_protocol_framebuffer
    void (*get_bufinfo)(ko_obj_t obj, ko_buffer_info_t *bufinfo);
    void (*swapbuffers)(ko_obj_t obj, uint8_t *dirty_row_bitmask);
    void (*deinit)(ko_obj_t obj);
    int (*get_width)(ko_obj_t obj);
    int (*get_height)(ko_obj_t obj);
    int (*get_bytes_per_cell)(ko_obj_t obj);
    int (*get_color_depth)(ko_obj_t obj);
    int (*get_first_pixel_offset)(ko_obj_t obj);
    bool (*get_grayscale)(ko_obj_t obj);
    int (*get_native_frames_per_second)(ko_obj_t obj);
    bool (*get_pixels_in_byte_share_row)(ko_obj_t obj);
    bool (*get_reverse_pixels_in_byte)(ko_obj_t obj);
    bool (*get_reverse_pixels_in_word)(ko_obj_t obj);
    int (*get_row_stride)(ko_obj_t obj);
    ko_float_t (*get_brightness)(ko_obj_t obj);
    bool (*set_brightness)(ko_obj_t obj, ko_float_t brightness);
};
typedef _framebuffer_p_t framebuffer_p_t;

struct framebufferio_framebufferdisplay_obj_t {
    ko_obj_base_t base;
    displayio_display_core_t core;
    ko_obj_t framebuffer;
    const framebuffer_p_t *framebuffer_protocol;
    ko_buffer_info_t bufinfo;
    uint64_t last_refresh_call;
    uint16_t native_frames_per_second;
    uint16_t native_ms_per_frame;
    uint16_t first_pixel_offset;
    uint16_t row_stride;
    bool auto_refresh;
    bool first_manual_refresh;
};
