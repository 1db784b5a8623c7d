// displayio.OnDiskBitmap: the type record and the operations the binding calls.
#pragma once

#include <cstdint>

#include "shared-module/displayio/OnDiskBitmap.h"

extern const ko_obj_type_t displayio_ondiskbitmap_type;

// Reads and checks the headers and builds the pixel shader; raises on a bad or unreadable file.
void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, vyl_file_obj_t *file);
// 0 outside the image and for a failed read; never raises.
uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y);
uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self);
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self);
ko_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self);
