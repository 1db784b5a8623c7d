// Single-precision factors to 32-bit fixed point, defined for every input: not-a-number gives 0,
// values past the 32-bit range give its nearest end.
#pragma once

#include <cmath>
#include <cstdint>

inline int32_t bitmaptools_saturate32(float v) {
    if (v != v) {
        return 0;
    }
    if (v >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

// Toward zero.
inline int32_t bitmaptools_trunc_fixed(float v) {
    return bitmaptools_saturate32(v);
}

// To the nearest integer, halves away from zero.
inline int32_t bitmaptools_round_fixed(float v) {
    return bitmaptools_saturate32(std::round(v));
}
