// Colour conversion from RGB888 to a display's format: greyscale, packed depths, dithering.
#include "shared-module/displayio/colorspace.h"

// Converts packed input colours to RGB888 and RGB888 colours to the pixel value of a display.
// displayio_convert_color is the main path: it adds dither noise if asked, then takes the first
// format that fits, in the order 16-bit, tricolour or four-colour, greyscale, and last a choice by
// depth. Luma, chroma and hue are the measures on which the limited-palette formats decide. Red is
// read without a mask, so the top byte of a colour has to be zero. No state is kept between calls.
static uint32_t red_of(uint32_t color) {
    return color >> 16;
}
static uint32_t green_of(uint32_t color) {
    return (color >> 8) & 0xff;
}
static uint32_t blue_of(uint32_t color) {
    return color & 0xff;
}

// Repeating the top three bits at the bottom stretches the range to its full width: 31 becomes 248
// | 7 = 255, and 0 stays 0.
static uint32_t replicate5(uint32_t c5) {
    return (c5 << 3) | (c5 >> 2);
}

// 0x1234 becomes 0x3412; bits above the low 16 are dropped.
static uint32_t swap16(uint32_t v) {
    return ((v & 0xff) << 8) | ((v >> 8) & 0xff);
}

static uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r << 16 | g << 8 | b;
}

// The low bits stay zero, unlike in from_555, so 0xFFFF becomes 0xF8FCF8. The top field is not
// masked: v must fit in 16 bits.
static uint32_t from_565(uint32_t v, bool bgr) {
    uint32_t hi = (v >> 11) << 3;
    uint32_t g = ((v >> 5) << 2) & 0xff;
    uint32_t lo = (v << 3) & 0xff;
    return bgr ? rgb(lo, g, hi) : rgb(hi, g, lo);
}

// Bit 15 is masked away, so its value does not matter. With bgr the top field is blue.
static uint32_t from_555(uint32_t v, bool bgr) {
    uint32_t hi = replicate5((v >> 10) & 0x1f);
    uint32_t g = replicate5((v >> 5) & 0x1f);
    uint32_t lo = replicate5(v & 0x1f);
    return bgr ? rgb(lo, g, hi) : rgb(hi, g, lo);
}

uint32_t displayio_colorconverter_convert_pixel(displayio_colorspace_t colorspace, uint32_t pixel) {
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED: return from_565(swap16(pixel), false);
        case DISPLAYIO_COLORSPACE_RGB565: return from_565(pixel, false);
        case DISPLAYIO_COLORSPACE_RGB555_SWAPPED: return from_555(swap16(pixel), false);
        case DISPLAYIO_COLORSPACE_RGB555: return from_555(pixel, false);
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED: return from_565(swap16(pixel), true);
        case DISPLAYIO_COLORSPACE_BGR565: return from_565(pixel, true);
        case DISPLAYIO_COLORSPACE_BGR555_SWAPPED: return from_555(swap16(pixel), true);
        case DISPLAYIO_COLORSPACE_BGR555: return from_555(pixel, true);
        // One byte copied into three channels: 0x80 becomes 0x808080.
        case DISPLAYIO_COLORSPACE_L8: return (pixel & 0xff) * 0x010101;
        default: return pixel;
    }
}

// Low bits are cut off, not rounded: 0xFF8040 gives fields 31, 32 and 8, packed as 0xFC08.
uint16_t displayio_colorconverter_compute_rgb565(uint32_t color) {
    uint32_t r5 = color >> 19;
    uint32_t g6 = (color >> 10) & 0x3f;
    uint32_t b5 = (color >> 3) & 0x1f;
    return static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5);
}

// 0xFF8040 gives fields 7, 4 and 1, packed as 0xF1.
uint8_t displayio_colorconverter_compute_rgb332(uint32_t color) {
    uint32_t r3 = color >> 21;
    uint32_t g3 = (color >> 13) & 0x7;
    uint32_t b2 = (color >> 6) & 0x3;
    return static_cast<uint8_t>(r3 << 5 | g3 << 2 | b2);
}

// The top bit of each channel goes to bits 3, 2 and 1, and bit 0 stays zero: 0xFF8040 gives 12.
uint8_t displayio_colorconverter_compute_rgbd(uint32_t color) {
    uint32_t r1 = (color >> 23) & 0x1;
    uint32_t g1 = (color >> 15) & 0x1;
    uint32_t b1 = (color >> 7) & 0x1;
    return static_cast<uint8_t>(r1 << 3 | g1 << 2 | b1 << 1);
}

// The weights add up to 255, so a grey keeps its own value and white gives 255.
uint8_t displayio_colorconverter_compute_luma(uint32_t color) {
    return static_cast<uint8_t>((red_of(color) * 19 + green_of(color) * 182 + blue_of(color) * 54) / 255);
}

static void max_min(uint32_t color, uint8_t *max, uint8_t *min) {
    uint8_t r = static_cast<uint8_t>(red_of(color));
    uint8_t g = static_cast<uint8_t>(green_of(color));
    uint8_t b = static_cast<uint8_t>(blue_of(color));
    *max = r > g ? (r > b ? r : b) : (g > b ? g : b);
    *min = r < g ? (r < b ? r : b) : (g < b ? g : b);
}

uint8_t displayio_colorconverter_compute_chroma(uint32_t color) {
    uint8_t max, min;
    max_min(color, &max, &min);
    return static_cast<uint8_t>(max - min);
}

// Hue on a circle of 240 steps, 40 to a sixth: red is 0, green 80, blue 160, and 0xFF8000 is 128 *
// 40 / 255 = 20. Greys also return 0, the same as red, so chroma has to be tested before a hue is
// trusted.
uint8_t displayio_colorconverter_compute_hue(uint32_t color) {
    uint8_t max, min;
    max_min(color, &max, &min);
    int32_t c = max - min;
    // Also keeps the divisions below from dividing by zero.
    if (c == 0) {
        return 0;
    }
    int32_t r = static_cast<uint8_t>(red_of(color));
    int32_t g = static_cast<int32_t>(green_of(color));
    int32_t b = static_cast<int32_t>(blue_of(color));
    int32_t h;
    if (r == max) {
        h = (g - b) * 40 / c;
    } else if (g == max) {
        h = ((b - r) + 2 * c) * 40 / c;
    } else {
        h = ((r - g) + 4 * c) * 40 / c;
    }
    // Happens when red is largest and blue exceeds green: 0xFF0080 gives -20, which becomes 220.
    // The result stays below 240.
    if (h < 0) {
        h += 240;
    }
    return static_cast<uint8_t>(h);
}

// Weak colours, with chroma up to 63, become 0 or 1 by luma. The rest go by hue band: yellow (40)
// gives 2, green (80) gives 6 and blue (160) gives 5. Red lies across the wrap of the circle, so
// both the first and the last band give 3.
uint8_t displayio_colorconverter_compute_sixcolor(uint32_t color) {
    if (displayio_colorconverter_compute_chroma(color) <= 63) {
        return displayio_colorconverter_compute_luma(color) >= 128 ? 1 : 0;
    }
    uint8_t hue = displayio_colorconverter_compute_hue(color);
    if (hue < 10) {
        return 3;
    } else if (hue < 63) {
        return 2;
    } else if (hue < 127) {
        return 6;
    } else if (hue < 212) {
        return 5;
    }
    return 3;
}

// Works like the six-colour version but with other codes and one more band, 10 to 30, which takes
// orange such as 0xFF8000 (hue 20).
uint8_t displayio_colorconverter_compute_sevencolor(uint32_t color) {
    if (displayio_colorconverter_compute_chroma(color) <= 63) {
        return displayio_colorconverter_compute_luma(color) >= 128 ? 1 : 0;
    }
    uint8_t hue = displayio_colorconverter_compute_hue(color);
    if (hue < 10) {
        return 4;
    } else if (hue < 31) {
        return 6;
    } else if (hue < 63) {
        return 5;
    } else if (hue < 127) {
        return 2;
    } else if (hue < 212) {
        return 3;
    }
    return 4;
}

// Within 10 steps of the highlight on the circle of 240, or 20 across its wrap.
static bool hue_matches(uint8_t highlight, uint8_t pixel_hue) {
    // The signed difference is needed for the wrap: highlight 235 and pixel 5 give 230, which
    // matches although the numbers are far apart.
    int16_t d = static_cast<int16_t>(highlight - pixel_hue);
    return (d >= -10 && d <= 10) || d < -219 || d > 219;
}

// The incoming value is the grey level. With grayscale set, highlight pixels are forced to 0 and
// others keep their level; without it the result is a plain 1 or 0 for the highlight. Chroma up to
// 16 is too weak to count.
void displayio_colorconverter_compute_tricolor(const _displayio_colorspace_t *colorspace, uint8_t pixel_chroma,
                                               uint8_t pixel_hue, uint32_t *color) {
    bool highlight = pixel_chroma > 16 && hue_matches(colorspace->tricolor_hue, pixel_hue);
    if (highlight) {
        *color = colorspace->grayscale ? 0 : 1;
    } else if (!colorspace->grayscale) {
        *color = 0;
    }
}

// The shift frees the upper codes for the highlights: at depth 2, levels 0 to 3 shrink to 0 and 1,
// leaving 2 and 3.
void displayio_colorconverter_compute_fourcolor(const _displayio_colorspace_t *colorspace, uint8_t pixel_chroma,
                                                uint8_t pixel_hue, uint32_t *color) {
    *color >>= 1;
    if (pixel_chroma <= 16) {
        return;
    }
    if (hue_matches(colorspace->tricolor_hue, pixel_hue)) {
        *color = 2;
    }
    // Tested last, so a hue that matches both highlights gets 3.
    if (hue_matches(colorspace->fourcolor_hue, pixel_hue)) {
        *color = 3;
    }
}

// Depends on n alone, so a pixel gets the same noise at each refresh. The unsigned arithmetic
// wraps by design of the type, 31 bits are kept, and the result is scaled to 0 to 255.
uint32_t displayio_colorconverter_dither_noise_1(uint32_t n) {
    n = n ^ (n >> 13);
    uint32_t nn = (n * (n * n * 60493u + 19990303u) + 1376312589u) & 0x7fffffffu;
    float f = static_cast<float>(nn) / 2147483648.0f;
    f = f * 255.0f;
    return static_cast<uint32_t>(f);
}

uint32_t displayio_colorconverter_dither_noise_2(uint32_t x, uint32_t y) {
    return displayio_colorconverter_dither_noise_1(x + y * 0xffffu);
}

static uint32_t clamp255(uint32_t c) {
    return c > 255 ? 255 : c;
}

static uint32_t dithered(uint32_t color, uint8_t depth, const displayio_input_pixel_t *in) {
    // The shifts of 33 give the three channels different noise at the same pixel.
    uint32_t randr = displayio_colorconverter_dither_noise_2(in->tile_x, in->tile_y) & 0xff;
    uint32_t randg = displayio_colorconverter_dither_noise_2(in->tile_x + 33u, in->tile_y) & 0xff;
    uint32_t randb = displayio_colorconverter_dither_noise_2(in->tile_x, in->tile_y + 33u) & 0xff;
    uint32_t r = red_of(color), g = green_of(color), b = blue_of(color);
    // The noise covers just the bits that RGB565 cuts off: 3, 2 and 3. Red 12 plus noise 4 is 16,
    // so it packs as 2 instead of 1.
    if (depth == 16) {
        r += randr & 7;
        g += randg & 3;
        b += randb & 7;
    } else {
        // Depth 4 gives a mask of 15; from depth 8 up the mask is 0 and the colour is unchanged.
        uint32_t bitmask = depth >= 8 ? 0 : 0xffu >> depth;
        r += randr & bitmask;
        g += randg & bitmask;
        b += randb & bitmask;
    }
    // Without the clamp a sum such as 255 + 7 would carry into the neighbouring channel.
    return rgb(clamp255(r), clamp255(g), clamp255(b));
}

void displayio_convert_color(const _displayio_colorspace_t *colorspace, bool dither,
                             const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color) {
    uint32_t color = input_pixel->pixel;
    uint8_t depth = colorspace->depth;
    if (dither) {
        color = dithered(color, depth, input_pixel);
    }
    if (depth == 16) {
        uint32_t packed = displayio_colorconverter_compute_rgb565(color);
        output_color->pixel = colorspace->reverse_bytes_in_word ? swap16(packed) : packed;
        output_color->opaque = true;
        return;
    }
    if (colorspace->tricolor || colorspace->fourcolor) {
        uint8_t luma = displayio_colorconverter_compute_luma(color);
        uint8_t chroma = displayio_colorconverter_compute_chroma(color);
        uint8_t hue = displayio_colorconverter_compute_hue(color);
        // Depth 2 keeps the top two bits of luma, levels 0 to 3. The test avoids a negative shift
        // above depth 8.
        uint32_t pixel = depth <= 8 ? luma >> (8 - depth) : luma;
        if (colorspace->tricolor) {
            displayio_colorconverter_compute_tricolor(colorspace, chroma, hue, &pixel);
        } else {
            displayio_colorconverter_compute_fourcolor(colorspace, chroma, hue, &pixel);
        }
        output_color->pixel = pixel;
        output_color->opaque = true;
        return;
    }
    if (colorspace->grayscale && depth <= 8) {
        uint8_t luma = displayio_colorconverter_compute_luma(color);
        // grayscale_bit is the lowest luma bit used: at depth 2 and bit 6, luma 180 gives 2.
        uint32_t level = colorspace->grayscale_bit < 8 ? luma >> colorspace->grayscale_bit : 0;
        output_color->pixel = level & ((1u << depth) - 1);
        output_color->opaque = true;
        return;
    }
    switch (depth) {
        case 32:
        case 24: output_color->pixel = color; break;
        case 8: output_color->pixel = displayio_colorconverter_compute_rgb332(color); break;
        case 4:
            if (colorspace->sixcolor) {
                output_color->pixel = displayio_colorconverter_compute_sixcolor(color);
            } else if (colorspace->sevencolor) {
                output_color->pixel = displayio_colorconverter_compute_sevencolor(color);
            } else {
                output_color->pixel = displayio_colorconverter_compute_rgbd(color);
            }
            break;
        // A depth with no format leaves the pixel value untouched and reports it as not opaque.
        default: output_color->opaque = false; return;
    }
    output_color->opaque = true;
}
