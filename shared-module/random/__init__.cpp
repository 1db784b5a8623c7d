// The yasmarang generator: four static state words that last as long as the firmware runs.
#include "shared-bindings/random/__init__.h"

#include <bit>

#include "shared-bindings/os/__init__.h"
#include "shared-bindings/time/__init__.h"

// The pad's start value marks the generator as not seeded yet.
static const uint32_t unseeded = 0xeda4baba;
static uint32_t yasmarang_pad = unseeded;  // across runs: seeded on first use or by random.seed
static uint32_t yasmarang_n = 69;          // across runs, with yasmarang_pad
static uint32_t yasmarang_d = 233;         // across runs, with yasmarang_pad
static uint8_t yasmarang_dat = 0;          // across runs, with yasmarang_pad

static uint32_t yasmarang(void) {
    if (yasmarang_pad == unseeded) {
        uint8_t b[4];
        if (common_hal_os_urandom(b, 4)) {
            yasmarang_pad = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        } else {
            yasmarang_pad = static_cast<uint32_t>(common_hal_time_monotonic_ms());
        }
    }
    yasmarang_pad += yasmarang_dat + yasmarang_d * yasmarang_n;
    yasmarang_pad = std::rotl(yasmarang_pad, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= std::rotr(yasmarang_pad, 1);
    yasmarang_dat ^= static_cast<uint8_t>(yasmarang_pad ^ (yasmarang_d >> 8) ^ 1);
    return (yasmarang_d << 5) ^ yasmarang_pad ^ (yasmarang_pad >> 18) ^ (static_cast<uint32_t>(yasmarang_dat) << 1);
}

// By rejection; n is at least 1.
static uint32_t yasmarang_randbelow(uint32_t n) {
    uint32_t mask = 1;
    while ((n & mask) < n) {
        mask = (mask << 1) | 1;
    }
    uint32_t r;
    do {
        r = yasmarang() & mask;
    } while (r >= n);
    return r;
}

// The draw's low 23 bits as the fraction of a float in [1, 2), less 1.
static ko_float_t yasmarang_float(void) {
    return std::bit_cast<ko_float_t>((yasmarang() & 0x7fffff) | 0x3f800000) - 1.0f;
}

void shared_modules_random_seed(ko_uint_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
}

ko_uint_t shared_modules_random_getrandbits(uint8_t n) {
    if (n == 0) {
        return 0;
    }
    return yasmarang() & (0xffffffffu >> (32 - n));
}

// A count of 2^32 (the whole 32-bit span) takes one unmasked draw.
ko_int_t shared_modules_random_randrange(ko_int_t start, int64_t stop, ko_int_t step) {
    int64_t count = random_range_count(start, stop, step);
    uint32_t r = count > UINT32_MAX ? yasmarang() : yasmarang_randbelow(static_cast<uint32_t>(count));
    return static_cast<ko_int_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(step) * r);
}

ko_float_t shared_modules_random_random(void) {
    return yasmarang_float();
}

ko_float_t shared_modules_random_uniform(ko_float_t a, ko_float_t b) {
    ko_float_t diff = b - a;
    ko_float_t rand = yasmarang_float();
    ko_float_t scaled = diff * rand;
    return scaled + a;
}
