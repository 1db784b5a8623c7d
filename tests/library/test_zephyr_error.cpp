// raise_zephyr_error: the line on the RTOS console and the OSError that follows it.
#include "interp_fixture.h"
#include "bindings/zephyr_kernel/__init__.h"

namespace {

using ZephyrError = InterpTest<16384>;

TEST_F(ZephyrError, ZeroReturnsSilently) {
    // Captures stderr around the call so the empty-string check proves that a zero code prints
    // nothing as well as raising nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(catch_raise([] { raise_zephyr_error(0); }), KO_OBJ_NULL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The raised number is the negated argument, whether or not the code has a name: -19 falls back to
// the numeric line yet still raises 19, and a positive 5 raises -5.
TEST_F(ZephyrError, PrintsTheNameThenRaisesTheNumber) {
    struct Case {
        int err;
        const char *line;
        ko_int_t number;
    };
    const Case cases[] = {
        {-5, "EIO\n", 5},
        {-22, "EINVAL\n", 22},
        {-95, "ENOTSUP\n", 95},
        {-107, "ENOTCONN\n", 107},
        {-114, "EALREADY\n", 114},
        {-19, "Zephyr error -19\n", 19},
        {5, "Zephyr error 5\n", -5},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        int err = c.err;
        ko_obj_t exc = catch_raise([err] { raise_zephyr_error(err); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        // Asserted, not expected, because the lines below read the type and arguments of this
        // object.
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(type_of(exc), &ko_type_OSError);
        ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
        // The length check must stop the test before items[0] is read.
        ASSERT_EQ(e->args->len, 1u) << c.err;
        EXPECT_EQ(ko_obj_get_int(e->args->items[0]), c.number);
    }
}

}  // namespace
