// The FramebufferDisplay class and its implementation's operations.
#pragma once

#include <cstdint>

#include "shared-module/framebufferio/FramebufferDisplay.h"

// Sets the contract between the script binding and the code that drives a frame-buffer display.
// The constructor works on a slot that the caller has already taken and typed, and the other
// operations expect a display built that way. They take native values, so argument parsing and
// raising for missing brightness stay with the binding.
extern const ko_obj_type_t framebufferio_framebufferdisplay_type;

// Builds the display in a slot typed FramebufferDisplay; a failure gives the slot back before it
// raises: TypeError without the protocol, ValueError for a buffer too short.
void common_hal_framebufferio_framebufferdisplay_construct(framebufferio_framebufferdisplay_obj_t *self,
                                                           ko_obj_t framebuffer, uint16_t rotation, bool auto_refresh);
uint16_t common_hal_framebufferio_framebufferdisplay_get_width(framebufferio_framebufferdisplay_obj_t *self);
uint16_t common_hal_framebufferio_framebufferdisplay_get_height(framebufferio_framebufferdisplay_obj_t *self);
uint16_t common_hal_framebufferio_framebufferdisplay_get_rotation(framebufferio_framebufferdisplay_obj_t *self);
// Takes the script's number as a signed int, not yet normalised, whereas construct is given an
// angle that already is.
void common_hal_framebufferio_framebufferdisplay_set_rotation(framebufferio_framebufferdisplay_obj_t *self,
                                                              int rotation);
// -1.0 when the frame buffer has no brightness.
ko_float_t common_hal_framebufferio_framebufferdisplay_get_brightness(framebufferio_framebufferdisplay_obj_t *self);
// Returns false when the brightness can't be set; the binding turns that into a RuntimeError. The
// binding has already checked the level against the range 0 to 1.
bool common_hal_framebufferio_framebufferdisplay_set_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                ko_float_t brightness);
ko_obj_t common_hal_framebufferio_framebufferdisplay_get_framebuffer(framebufferio_framebufferdisplay_obj_t *self);
// Both limits are in milliseconds per frame.
bool common_hal_framebufferio_framebufferdisplay_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                         uint32_t target_ms_per_frame,
                                                         uint32_t maximum_ms_per_real_frame);
bool common_hal_framebufferio_framebufferdisplay_get_auto_refresh(framebufferio_framebufferdisplay_obj_t *self);
void common_hal_framebufferio_framebufferdisplay_set_auto_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                                  bool auto_refresh);
ko_obj_t common_hal_framebufferio_framebufferdisplay_get_root_group(framebufferio_framebufferdisplay_obj_t *self);
// A null root_group stands for None in the script. The returned object is passed on as the
// setter's result.
ko_obj_t common_hal_framebufferio_framebufferdisplay_set_root_group(framebufferio_framebufferdisplay_obj_t *self,
                                                                    displayio_group_t *root_group);
