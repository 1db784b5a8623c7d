// The SharpMemoryFramebuffer class and its frame-buffer operations.
#pragma once

#include <cstdint>

#include "common-hal/microcontroller/Pin.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

// Declares the Python type, the table of operations a display uses, and the common_hal functions
// behind both. An object is constructed first, then filled and sent through get_bufinfo and
// swapbuffers, and finally released by deinit.
extern const ko_obj_type_t sharpdisplay_framebuffer_type;
extern const framebuffer_p_t sharpdisplay_framebuffer_proto;

// The Python constructor passes a height from 1 to 255 and a width of at least 1; another caller
// has to keep to the same limits.
void common_hal_sharpdisplay_framebuffer_construct(sharpdisplay_framebuffer_obj_t *self, busio_spi_obj_t *spi,
                                                   const mcu_pin_obj_t *chip_select, uint32_t baudrate, uint16_t width,
                                                   uint16_t height, bool jdi_display);
// A cleared object reports no buffer.
void common_hal_sharpdisplay_framebuffer_get_bufinfo(sharpdisplay_framebuffer_obj_t *self, ko_buffer_info_t *bufinfo);
// A cleared object sends nothing.
void common_hal_sharpdisplay_framebuffer_swapbuffers(sharpdisplay_framebuffer_obj_t *self, uint8_t *dirty_row_bitmask);
// Reached both from Python's deinit and from a display's release.
void common_hal_sharpdisplay_framebuffer_deinit(sharpdisplay_framebuffer_obj_t *self);
int common_hal_sharpdisplay_framebuffer_get_row_stride(sharpdisplay_framebuffer_obj_t *self);
uint8_t bitrev(uint8_t n);
