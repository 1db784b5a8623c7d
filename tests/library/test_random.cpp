// The generator's raw values, before a float is boxed.
#include <gtest/gtest.h>

#include "shared-bindings/random/__init__.h"

namespace {

// Pins the seeded generator's exact output: a float is a draw's low 23 bits over 2^23, so
// 0x54bcab50 gives 3976016 / 8388608.
TEST(Random, SeedZeroFloatsAreExact) {
    shared_modules_random_seed(0);
    EXPECT_EQ(shared_modules_random_random(), 2002156.0f / 8388608.0f);
    EXPECT_EQ(shared_modules_random_random(), 3976016.0f / 8388608.0f);
    EXPECT_EQ(shared_modules_random_random(), 7075443.0f / 8388608.0f);
}

TEST(Random, FullSpanTakesOneUnmaskedDraw) {
    shared_modules_random_seed(0);
    ko_int_t v = shared_modules_random_randrange(INT32_MIN, int64_t(INT32_MAX) + 1, 1);
    // The draw is added to INT32_MIN, which modulo 2^32 means adding 0x80000000.
    EXPECT_EQ(static_cast<uint32_t>(v), 0x001e8cecu + 0x80000000u);
    EXPECT_EQ(shared_modules_random_getrandbits(32), 0x54bcab50u);
}

}  // namespace
