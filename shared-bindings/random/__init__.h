// The random module's generator, called only by its bindings.
#pragma once

#include <cstdint>

#include "py/obj.h"

void shared_modules_random_seed(ko_uint_t seed);
ko_uint_t shared_modules_random_getrandbits(uint8_t n);
// A value of range(start, stop, step) for a range that holds one at least (random_range_count);
// stop is wide, so randint's b + 1 never wraps.
ko_int_t shared_modules_random_randrange(ko_int_t start, int64_t stop, ko_int_t step);
ko_float_t shared_modules_random_random(void);
ko_float_t shared_modules_random_uniform(ko_float_t a, ko_float_t b);

// The number of values of range(start, stop, step), counted without wrapping; step is not 0.
inline int64_t random_range_count(ko_int_t start, int64_t stop, ko_int_t step) {
    int64_t span = stop - start;
    return step > 0 ? (span + step - 1) / step : (span + step + 1) / step;
}
