/*
 * Checks that the tests run as a 32-bit process, with 4-byte pointers and longs.
 */
#include <gtest/gtest.h>
#include "py/korinconfig.h"

TEST(Build, IsA32BitProcess) {
    EXPECT_EQ(sizeof(void *), 4u);
    EXPECT_EQ(sizeof(long), 4u);
}
