// Validators: each boundary, each message, and the value handed back.
#include <cmath>
#include <cstdint>
#include <limits>

#include "args_fixture.h"
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"

namespace {

using Validate = ArgsTest;

// This name opens most of the expected messages, so the leading word "value" in them is the
// argument's name, not fixed wording.
constexpr qstr kName = KO_QSTR_value;

// Shared by three tables of cases. The minimum check takes no upper bound, so max is an unused 0
// in its rows.
struct IntCase {
    ko_int_t value, min, max;
    const char *message;  // null: accepted
};

TEST_F(Validate, IntegerRanges) {
    const IntCase mins[] = {
        {0, 0, 0, nullptr},   {-1, 0, 0, "value must be >= 0"},   {INT32_MAX, 0, 0, nullptr},
        {-5, -5, 0, nullptr}, {-6, -5, 0, "value must be >= -5"}, {INT32_MIN, INT32_MIN, 0, nullptr},
    };
    for (const IntCase &c : mins) {
        SCOPED_TRACE(testing::Message() << c.value << " >= " << c.min);
        // The inner check covers the value handed back and runs only when the call returns. When
        // it raises, the lambda is left at once and the captured type and message are checked
        // instead.
        Raised r = raised_by([&] { EXPECT_EQ(ko_arg_validate_int_min(c.value, c.min, kName), c.value); });
        EXPECT_EQ(type_name(r.type), c.message ? "ValueError" : "nothing");
        EXPECT_EQ(r.message, c.message ? c.message : "");
    }
    // Both ends are included, and min may equal max, as with 7-7. The message is the lower bound,
    // a dash and the upper bound, so -3 and -1 print as "-3--1".
    const IntCase ranges[] = {
        {0, 0, 4, nullptr},
        {4, 0, 4, nullptr},
        {5, 0, 4, "value must be 0-4"},
        {-1, 0, 4, "value must be 0-4"},
        {-3, -3, -1, nullptr},
        {0, -3, -1, "value must be -3--1"},
        {7, 7, 7, nullptr},
    };
    for (const IntCase &c : ranges) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.min << ".." << c.max);
        Raised r = raised_by([&] { EXPECT_EQ(ko_arg_validate_int_range(c.value, c.min, c.max, kName), c.value); });
        EXPECT_EQ(type_name(r.type), c.message ? "ValueError" : "nothing");
        EXPECT_EQ(r.message, c.message ? c.message : "");
    }
    // The comparison is the same as for ranges, but failure is an IndexError whose text leaves out
    // the bounds. The last row, 0 to -1, is the range of an empty sequence, length 0 giving a last
    // index of -1, so even index 0 is refused.
    const IntCase indices[] = {
        {0, 0, 9, nullptr},
        {9, 0, 9, nullptr},
        {10, 0, 9, "value out of range"},
        {-1, 0, 9, "value out of range"},
        {-10, -10, -1, nullptr},
        {0, 0, -1, "value out of range"},
    };
    for (const IntCase &c : indices) {
        SCOPED_TRACE(testing::Message() << "index " << c.value << " in " << c.min << ".." << c.max);
        Raised r = raised_by([&] { EXPECT_EQ(ko_arg_validate_index_range(c.value, c.min, c.max, kName), c.value); });
        EXPECT_EQ(type_name(r.type), c.message ? "IndexError" : "nothing");
        EXPECT_EQ(r.message, c.message ? c.message : "");
    }
}

// A comparison with NaN is false, so a check written as "below min or above max" would let NaN
// through. The validator has to demand that the value is at least min and at most max, and refuse
// whatever fails that.
TEST_F(Validate, FloatRangeTakesItsBoundsAndRefusesNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        ko_int_t min, max;
        const char *message;  // null: accepted
    };
    const Case cases[] = {
        {0.0f, 0, 4, nullptr},
        {-0.0f, 0, 4, nullptr},
        {4.0f, 0, 4, nullptr},
        {2.5f, 0, 4, nullptr},
        {-0.001f, 0, 4, "value must be 0-4"},
        {4.001f, 0, 4, "value must be 0-4"},
        {inf, 0, 4, "value must be 0-4"},
        {-inf, 0, 4, "value must be 0-4"},
        {nan, 0, 4, "value must be 0-4"},
        {-nan, 0, 4, "value must be 0-4"},
        {-3.0f, -2, 2, "value must be -2-2"},
        {nan, -2, 2, "value must be -2-2"},
        {nan, 0, 0, "value must be 0-0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.min << ".." << c.max);
        Raised r = raised_by([&] {
            float got = ko_arg_validate_float_range(c.value, c.min, c.max, kName);
            // Plain equality treats -0.0 and 0.0 as the same, so the sign bit is compared as well.
            // This proves that the value is handed back untouched, not rebuilt or clamped.
            EXPECT_TRUE(got == c.value && std::signbit(got) == std::signbit(c.value));
        });
        EXPECT_EQ(type_name(r.type), c.message ? "ValueError" : "nothing");
        EXPECT_EQ(r.message, c.message ? c.message : "");
    }
}

TEST_F(Validate, FloatConversion) {
    // 1 << 40 is 1099511627776, too large for a 32-bit word, so the conversion cannot pass through
    // a machine integer. As a power of two it is exact in a float, which makes the equality test
    // below valid.
    const std::pair<ko_obj_t, float> accepted[] = {
        {ko_const_false, 0.0f},
        {ko_const_true, 1.0f},
        {ko_obj_new_small_int(-3), -3.0f},
        {ko_obj_new_int_from_ll(1LL << 40), 1099511627776.0f},
        {ko_obj_new_float(0.25f), 0.25f},
    };
    for (auto &a : accepted) {
        float got = 0;
        EXPECT_NO_RAISE([&] { got = ko_arg_validate_type_float(a.first, kName); });
        EXPECT_EQ(got, a.second);
    }
    EXPECT_RAISES([] { ko_arg_validate_type_float(ko_const_none, kName); }, ko_type_TypeError,
                  "value must be of type float, not NoneType");
    EXPECT_RAISES([] { ko_arg_validate_type_float(ko_obj_new_qstr(KO_QSTR_value), kName); }, ko_type_TypeError,
                  "value must be of type float, not str");
}

TEST_F(Validate, NonNegativeFloatObject) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        ko_obj_t given;  // null: the default is taken, unconverted but still checked
        float default_for_null, want;
        const char *type, *message;  // the exception raised, or null
    };
    // The default is chosen first and checked afterwards, so a default of -1 or NaN is refused
    // just like a given value. None does not count as absent: it goes to the conversion and fails
    // there with a TypeError. In rows that raise, want is a filler that is never compared. -0.0 is
    // accepted because it is not less than 0.
    const Case cases[] = {
        {KO_OBJ_NULL, 2.5f, 2.5f, nullptr, nullptr},
        {KO_OBJ_NULL, -1.0f, 0, "ValueError", "value must be >= 0"},
        {KO_OBJ_NULL, nan, 0, "ValueError", "value must be >= 0"},
        {ko_obj_new_small_int(3), 9.0f, 3.0f, nullptr, nullptr},
        {ko_obj_new_float(-0.0f), 1.0f, -0.0f, nullptr, nullptr},
        {ko_obj_new_float(inf), 1.0f, inf, nullptr, nullptr},
        {ko_obj_new_float(nan), 1.0f, 0, "ValueError", "value must be >= 0"},
        {ko_obj_new_float(-nan), 1.0f, 0, "ValueError", "value must be >= 0"},
        {ko_obj_new_float(-0.5f), 1.0f, 0, "ValueError", "value must be >= 0"},
        {ko_const_none, 1.0f, 0, "TypeError", "value must be of type float, not NoneType"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "default " << c.default_for_null << ", want " << c.want);
        Raised r = raised_by([&] {
            float got = ko_arg_validate_obj_float_non_negative(c.given, c.default_for_null, kName);
            EXPECT_TRUE(got == c.want && std::signbit(got) == std::signbit(c.want));
        });
        EXPECT_EQ(type_name(r.type), c.type ? c.type : "nothing");
        EXPECT_EQ(r.message, c.message ? c.message : "");
    }
}

TEST_F(Validate, Lengths) {
    struct LenCase {
        int which;  // 0 min, 1 max, 2 exact
        ko_uint_t length, bound;
        const char *message;
    };
    // The rows with 0xffffffff settle signedness in both directions. Read as signed that length is
    // -1, which would fail a minimum of 1 and pass a maximum of 3, the opposite of what is
    // expected.
    const LenCase cases[] = {
        {0, 3, 3, nullptr},
        {0, 2, 3, "value length must be >= 3"},
        {0, 0, 1, "value length must be >= 1"},
        {0, 0xffffffffu, 1, nullptr},  // compared unsigned
        {1, 3, 3, nullptr},
        {1, 4, 3, "value length must be <= 3"},
        {1, 0, 0, nullptr},
        {1, 0xffffffffu, 3, "value length must be <= 3"},
        {2, 16, 16, nullptr},
        {2, 15, 16, "value length must be 16"},
        {2, 17, 16, "value length must be 16"},
    };
    for (const LenCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.which << " length " << c.length << " bound " << c.bound);
        Raised r = raised_by([&] {
            // Each of the three validators must return the length it was given, not the bound, so
            // a caller can check and use it in one expression.
            ko_uint_t got = c.which == 0   ? ko_arg_validate_length_min(c.length, c.bound, kName)
                            : c.which == 1 ? ko_arg_validate_length_max(c.length, c.bound, kName)
                                           : ko_arg_validate_length(c.length, c.bound, kName);
            EXPECT_EQ(got, c.length);
        });
        EXPECT_EQ(type_name(r.type), c.message ? "ValueError" : "nothing");
        EXPECT_EQ(r.message, c.message ? c.message : "");
    }
}

// A native type that derives from tuple: exact-type checks refuse its instances.
KO_DEFINE_CONST_OBJ_TYPE(subtuple_type, KO_QSTR_korin, KO_TYPEFLAG_NONE, parent, &ko_type_tuple);

TEST_F(Validate, ExactTypes) {
    ko_obj_t items[] = {ko_obj_new_small_int(1)};
    ko_obj_t tup = ko_obj_new_tuple(1, items);
    ko_obj_t lst = ko_obj_new_list(0, nullptr);
    // Only a header, with no tuple items behind it. That is enough because the check compares the
    // type pointer; code that read it as a tuple would run past the object.
    ko_obj_base_t sub_base = {&subtuple_type};
    ko_obj_t sub = KO_OBJ_FROM_PTR(&sub_base);

    EXPECT_NO_RAISE([&] { EXPECT_EQ(ko_arg_validate_type(tup, &ko_type_tuple, kName), tup); });
    EXPECT_RAISES([&] { ko_arg_validate_type(lst, &ko_type_tuple, kName); }, ko_type_TypeError,
                  "value must be of type tuple, not list");
    // The parent slot is not consulted, so deriving from tuple does not help. The message names
    // the instance's own type, which was defined above with the name korin.
    EXPECT_RAISES([&] { ko_arg_validate_type(sub, &ko_type_tuple, kName); }, ko_type_TypeError,
                  "value must be of type tuple, not korin");
    // A small int carries no header, so its type must be worked out from the word before it can be
    // compared or named in the message.
    EXPECT_RAISES([&] { ko_arg_validate_type(ko_obj_new_small_int(1), &ko_type_tuple, kName); }, ko_type_TypeError,
                  "value must be of type tuple, not int");
    EXPECT_RAISES([&] { ko_arg_validate_type(ko_const_none, &ko_type_tuple, kName); }, ko_type_TypeError,
                  "value must be of type tuple, not NoneType");

    EXPECT_NO_RAISE(
        [&] { EXPECT_EQ(ko_arg_validate_type_or_none(ko_const_none, &ko_type_tuple, kName), ko_const_none); });
    EXPECT_NO_RAISE([&] { EXPECT_EQ(ko_arg_validate_type_or_none(tup, &ko_type_tuple, kName), tup); });
    EXPECT_RAISES([&] { ko_arg_validate_type_or_none(lst, &ko_type_tuple, kName); }, ko_type_TypeError,
                  "value must be of type tuple or None, not list");
    // None alone is let through beside the exact type. False is also an immediate value, but it is
    // refused and named as bool, so the exception must not be widened to all empty or false
    // values.
    EXPECT_RAISES([&] { ko_arg_validate_type_or_none(ko_const_false, &ko_type_tuple, kName); }, ko_type_TypeError,
                  "value must be of type tuple or None, not bool");
}

// The values do match the requested types, yet both calls must stop the program. Objects of int
// and NoneType can be immediate values, so asking for them through the exact-type check is a
// coding mistake, whatever value is passed. Integers have ko_arg_validate_type_int, tested below.
TEST_F(Validate, ExactTypeOfImmediateValuesIsAnInternalError) {
    EXPECT_DEATH(ko_arg_validate_type(ko_obj_new_small_int(1), &ko_type_int, kName), "immediate values");
    EXPECT_DEATH(ko_arg_validate_type_or_none(ko_const_none, &ko_type_NoneType, kName), "immediate values");
}

TEST_F(Validate, IntConversion) {
    const std::pair<ko_obj_t, ko_int_t> accepted[] = {
        {ko_const_true, 1},
        {ko_const_false, 0},
        {ko_obj_new_small_int(-7), -7},
        {ko_obj_new_int(INT32_MAX), INT32_MAX},
        {ko_obj_new_int(INT32_MIN + 1), INT32_MIN + 1},
    };
    for (auto &a : accepted) {
        ko_int_t got = 0;
        EXPECT_NO_RAISE([&] { got = ko_arg_validate_type_int(a.first, kName); });
        EXPECT_EQ(got, a.second);
    }
    // 1.0 is a whole number and is still refused: the decision rests on the type, so no float is
    // rounded or cut to an int.
    EXPECT_RAISES([] { ko_arg_validate_type_int(ko_obj_new_float(1.0f), kName); }, ko_type_TypeError,
                  "value must be of type int, not float");
    EXPECT_RAISES([] { ko_arg_validate_type_int(ko_const_none, kName); }, ko_type_TypeError,
                  "value must be of type int, not NoneType");
    // 1 << 31 is 2147483648, one more than INT32_MAX. The type is right and only the size is
    // wrong, hence OverflowError instead of TypeError, with a message that does not name the
    // argument.
    EXPECT_RAISES([] { ko_arg_validate_type_int(ko_obj_new_int_from_ll(1LL << 31), kName); }, ko_type_OverflowError,
                  "overflow converting long int to machine word");
}

}  // namespace
