// Palettes: colours by index, with transparency and a cache of each colour in the display's format.
#include "shared-bindings/displayio/Palette.h"

#include "py/malloc.h"

// Turns palette indexes into display colours, remembering each conversion so that repeated pixels
// cost only a lookup. Colour changes drop the entry's remembered value, and colour or transparency
// changes raise needs_refresh, which stays up until displayio_palette_finish_refresh clears it.
// Dithered results are never stored, so the cache holds plain conversions only. The setters and
// getters index the table directly, so their callers must keep palette_index below color_count.
void common_hal_displayio_palette_construct(displayio_palette_t *self, uint16_t color_count, bool dither) {
    self->color_count = color_count;
    self->colors = m_new_without_collect(_displayio_color_t, color_count);
    self->dither = dither;
}

void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t palette_index, uint32_t color) {
    _displayio_color_t *entry = &self->colors[palette_index];
    if (entry->rgb888 == color) {
        return;
    }
    entry->rgb888 = color;
    // A null colorspace matches no display, so the next undithered lookup converts the colour
    // afresh.
    entry->cached_colorspace = nullptr;
    self->needs_refresh = true;
}

uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t palette_index) {
    return self->colors[palette_index].rgb888;
}

uint32_t common_hal_displayio_palette_get_len(displayio_palette_t *self) {
    return self->color_count;
}

// The cached colour can stay, because displayio_palette_get_color tests transparency before it
// looks at the cache.
void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t palette_index) {
    self->colors[palette_index].transparent = true;
    self->needs_refresh = true;
}

void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t palette_index) {
    self->colors[palette_index].transparent = false;
    self->needs_refresh = true;
}

bool common_hal_displayio_palette_is_transparent(displayio_palette_t *self, uint32_t palette_index) {
    return self->colors[palette_index].transparent;
}

// Cached colours survive the switch: they are ignored while dithering is on and are still right
// once it is off.
void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither) {
    self->dither = dither;
}

bool common_hal_displayio_palette_get_dither(displayio_palette_t *self) {
    return self->dither;
}

void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                 const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color) {
    uint32_t index = input_pixel->pixel;
    // An index past the end is treated like a transparent entry, and pixel is left unwritten.
    if (index >= self->color_count || self->colors[index].transparent) {
        output_color->opaque = false;
        return;
    }
    _displayio_color_t *entry = &self->colors[index];
    // The pointer alone is not enough of a key, since the grayscale settings of the same
    // colorspace record may differ from those the colour was cached under.
    if (!self->dither && entry->cached_colorspace == colorspace &&
        entry->cached_colorspace_grayscale_bit == colorspace->grayscale_bit &&
        entry->cached_colorspace_grayscale == colorspace->grayscale) {
        output_color->pixel = entry->cached_color;
        return;
    }
    // Works on a copy so that the caller's pixel keeps its index, while the other input fields
    // still reach the conversion.
    displayio_input_pixel_t rgb_pixel = *input_pixel;
    rgb_pixel.pixel = entry->rgb888;
    displayio_convert_color(colorspace, self->dither, &rgb_pixel, output_color);
    if (!self->dither) {
        entry->cached_colorspace = colorspace;
        entry->cached_color = output_color->pixel;
        entry->cached_colorspace_grayscale = colorspace->grayscale;
        entry->cached_colorspace_grayscale_bit = colorspace->grayscale_bit;
    }
}

bool displayio_palette_needs_refresh(displayio_palette_t *self) {
    return self->needs_refresh;
}

void displayio_palette_finish_refresh(displayio_palette_t *self) {
    self->needs_refresh = false;
}
