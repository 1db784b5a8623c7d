// colorwheel: a position on a 256-step red, green, blue ramp as an RGB888 colour.
#include "shared-module/rainbowio/rainbowio.h"

#include <cmath>

// Positions are reduced modulo 256 by floor, negative ones included. Rounding can leave a
// reduced position of 256 (a tiny negative one); the ramp's product is held to 0-255 before it is
// truncated, so every position gives a colour, and the infinities and NaN give pure red.
int32_t colorwheel(ko_float_t pos) {
    if (!std::isfinite(pos)) {
        return 0xff0000;
    }
    pos = pos - 256.0f * floorf(pos / 256.0f);
    ko_float_t offset = pos < 85.0f ? 0.0f : pos < 170.0f ? 85.0f : 170.0f;
    ko_float_t p3 = 3.0f * (pos - offset);
    int32_t p = p3 <= 0.0f ? 0 : p3 >= 255.0f ? 255 : static_cast<int32_t>(p3);
    if (offset == 0.0f) {
        return (255 - p) << 16 | p << 8;
    }
    if (offset == 85.0f) {
        return (255 - p) << 8 | p;
    }
    return p << 16 | (255 - p);
}
