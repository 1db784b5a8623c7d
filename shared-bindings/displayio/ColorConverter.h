// displayio.ColorConverter and displayio.Colorspace: type records and the operations the binding calls.
#pragma once

#include <cstdint>

#include "shared-module/displayio/ColorConverter.h"

// Declares the two type records and the core operations through which the Python layer works on a
// converter: construct fills in a fresh record, convert reads it, and the remaining functions
// change or report its transparent colour and dither flag.
extern const ko_obj_type_t displayio_colorconverter_type;
extern const ko_obj_type_t displayio_colorspace_type;

// Has to run on a newly allocated record before the other operations use it, as the constructor
// binding does.
void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   displayio_colorspace_t input_colorspace);
// The value for colorspace; 0 for the transparent colour.
void common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self,
                                                 const _displayio_colorspace_t *colorspace, uint32_t input_color,
                                                 uint32_t *output_color);
void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t transparent_color);
void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t transparent_color);
void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither);
bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self);
