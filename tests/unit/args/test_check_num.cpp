// Count checks against packed signatures: which error wins and with which numbers.
#include <cstdint>

#include "args_fixture.h"
#include "py/argcheck.h"

namespace {

using CheckNum = ArgsTest;

constexpr uint32_t sig(uint32_t min, uint32_t max, bool kw) {
    return (min << 17) | (max << 1) | (kw ? 1 : 0);
}

struct NumCase {
    uint32_t sig;
    size_t n_args;
    size_t n_kw;
    const char *message;  // null: accepted
};

TEST_F(CheckNum, ErrorOrderTable) {
    const NumCase cases[] = {
        // fixed count
        {sig(2, 2, false), 2, 0, nullptr},
        {sig(2, 2, false), 3, 0, "function takes 2 positional arguments but 3 were given"},
        {sig(2, 2, false), 0, 0, "function takes 2 positional arguments but 0 were given"},
        {sig(0, 0, false), 1, 0, "function takes 0 positional arguments but 1 were given"},
        // a range
        {sig(1, 3, false), 0, 0, "function missing 1 required positional arguments"},
        {sig(1, 3, false), 1, 0, nullptr},
        {sig(1, 3, false), 3, 0, nullptr},
        {sig(1, 3, false), 4, 0, "function expected at most 3 arguments, got 4"},
        {sig(3, 5, false), 1, 0, "function missing 2 required positional arguments"},
        // keywords to a function without them fail before any count is compared
        {sig(2, 2, false), 7, 1, "function doesn't take keyword arguments"},
        {sig(1, 3, false), 0, 2, "function doesn't take keyword arguments"},
        // keyword counts are not limited here; positional counts still are
        {sig(2, 2, true), 2, 9, nullptr},
        {sig(2, 2, true), 1, 1, "function takes 2 positional arguments but 1 were given"},
        {sig(0, 1, true), 2, 1, "function expected at most 1 arguments, got 2"},
        // the largest maximum sets no limit at all
        {sig(0, 0xffff, true), 0, 0, nullptr},
        {sig(0, 0xffff, false), 70000, 0, nullptr},
        {sig(2, 0xffff, false), 1, 0, "function missing 1 required positional arguments"},
    };
    for (const NumCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "sig " << (c.sig >> 17) << "-" << ((c.sig >> 1) & 0xffff) << " kw "
                                        << (c.sig & 1) << ", called with " << c.n_args << "/" << c.n_kw);
        Raised r = raised_by([&] { ko_arg_check_num_sig(c.n_args, c.n_kw, c.sig); });
        if (c.message == nullptr) {
            EXPECT_EQ(type_name(r.type), "nothing");
        } else {
            EXPECT_EQ(type_name(r.type), "TypeError");
            EXPECT_EQ(r.message, c.message);
        }
    }
}

TEST_F(CheckNum, UnpackedLimitsPackAsTheSignature) {
    EXPECT_RAISES([] { ko_arg_check_num(4, 0, 1, 3, false); }, ko_type_TypeError,
                  "function expected at most 3 arguments, got 4");
    EXPECT_RAISES([] { ko_arg_check_num(0, 0, 1, 3, false); }, ko_type_TypeError,
                  "function missing 1 required positional arguments");
    EXPECT_RAISES([] { ko_arg_check_num(1, 1, 1, 1, false); }, ko_type_TypeError,
                  "function doesn't take keyword arguments");
    EXPECT_NO_RAISE([] { ko_arg_check_num(1, 1, 1, 1, true); });
    // A maximum beyond the 16-bit field means no limit rather than a wrapped small one.
    EXPECT_NO_RAISE([] { ko_arg_check_num(100000, 0, 0, SIZE_MAX, false); });
    EXPECT_NO_RAISE([] { ko_arg_check_num(3, 0, 0, 0x10002, false); });
}

}  // namespace
