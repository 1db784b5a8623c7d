// ColorConverter: input colours in one colourspace converted for the display.
#include "shared-bindings/displayio/ColorConverter.h"

#include "py/runtime.h"

// Converts colours from one input colourspace to the colourspace a display asks for. Each pixel is
// first compared with the single transparent value, then with a one-entry cache, and only then
// converted in two steps: to RGB, then to the output format. The cache serves only conversions
// without dithering. Both the Python-facing convert and the rendering call go through
// displayio_colorconverter_convert.
void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   displayio_colorspace_t input_colorspace) {
    self->dither = dither;
    self->input_colorspace = input_colorspace;
    self->transparent_color = DISPLAYIO_NO_TRANSPARENT_COLOR;
    self->output_colorspace.depth = 16;
}

void common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self,
                                                 const _displayio_colorspace_t *colorspace, uint32_t input_color,
                                                 uint32_t *output_color) {
    displayio_input_pixel_t input = {input_color, 0, 0, 0, 0, 0};
    // A transparent input leaves this pixel untouched, so the caller gets 0 for it.
    displayio_output_pixel_t output = {0, false};
    displayio_colorconverter_convert(self, colorspace, &input, &output);
    *output_color = output.pixel;
}

void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self,
                                                          uint32_t transparent_color) {
    // A second call raises even for the same colour; make_opaque has to clear the old one first.
    if (self->transparent_color != DISPLAYIO_NO_TRANSPARENT_COLOR) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Only one color can be transparent at a time"));
    }
    self->transparent_color = transparent_color;
}

// With only one transparent colour to clear, the argument is not compared: any value clears it.
void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t transparent_color) {
    (void)transparent_color;
    self->transparent_color = DISPLAYIO_NO_TRANSPARENT_COLOR;
}

void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither) {
    self->dither = dither;
}

bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self) {
    return self->dither;
}

void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
                                      const displayio_input_pixel_t *input_pixel,
                                      displayio_output_pixel_t *output_color) {
    uint32_t pixel = input_pixel->pixel;
    // Compared before conversion, so the transparent colour is given in the input colourspace.
    if (pixel == self->transparent_color) {
        output_color->opaque = false;
        return;
    }
    // The cache matches on the colourspace's address, not its contents. A hit writes only the
    // pixel and leaves opaque as the caller set it.
    if (!self->dither && self->cached_colorspace == colorspace && self->cached_input_pixel == pixel) {
        output_color->pixel = self->cached_output_color;
        return;
    }
    // The copy keeps the other fields of the input pixel for displayio_convert_color while the
    // colour alone is replaced by its RGB form.
    displayio_input_pixel_t rgb_pixel = *input_pixel;
    rgb_pixel.pixel =
        displayio_colorconverter_convert_pixel(static_cast<displayio_colorspace_t>(self->input_colorspace), pixel);
    displayio_convert_color(colorspace, self->dither, &rgb_pixel, output_color);
    if (!self->dither) {
        self->cached_colorspace = colorspace;
        self->cached_input_pixel = pixel;
        self->cached_output_color = output_color->pixel;
    }
}

// The answer is constant because no change is tracked here, so finish_refresh has nothing to reset
// either.
bool displayio_colorconverter_needs_refresh(displayio_colorconverter_t *self) {
    (void)self;
    return false;
}

void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *self) {
    (void)self;
}
