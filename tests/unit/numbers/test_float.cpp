// The float type: construction, text, unary and binary slots, divmod, power and the hash.
#include "numbers_fixture.h"

#include <bit>
#include <cmath>
#include <limits>

#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/parsenum.h"

namespace {

const ko_float_t kInf = std::numeric_limits<ko_float_t>::infinity();
const ko_float_t kNan = std::numeric_limits<ko_float_t>::quiet_NaN();

ko_obj_t flt(ko_float_t f) {
    return ko_obj_new_float(f);
}
// Base 0 lets a prefix in the text choose the base, with decimal as the default. Text is needed
// for values such as 10**40 that no C integer literal can hold.
ko_obj_t num(const char *text) {
    return ko_parse_num_integer(text, std::strlen(text), 0, nullptr);
}

// The results below are often compared with flt() by EXPECT_EQ, which compares object words. That
// relies on equal floats boxing to the same word.
ko_obj_t make(const ko_obj_type_t *t, std::initializer_list<ko_obj_t> args) {
    return KO_OBJ_TYPE_GET_SLOT(t, make_new)(t, args.size(), 0, args.begin());
}

ko_obj_t op(ko_binary_op_t o, ko_obj_t a, ko_obj_t b) {
    return ko_binary_op(o, a, b);
}

}  // namespace

TEST_F(NumbersTest, FloatConstruction) {
    EXPECT_EQ(repr(make(&ko_type_float, {})), "0.0");
    EXPECT_EQ(repr(make(&ko_type_float, {ko_const_true})), "1.0");
    EXPECT_EQ(make(&ko_type_float, {num("1099511627776")}), flt(1099511627776.0f));
    // 10**40 lies above the largest finite float, about 3.4e38, so the conversion gives infinity
    // and does not raise.
    EXPECT_EQ(make(&ko_type_float, {num("10000000000000000000000000000000000000000")}), flt(kInf));
    EXPECT_EQ(make(&ko_type_float, {str(" 1.5 ")}), flt(1.5f));
    // Bytes are read as text here, while the complex constructor refuses them.
    ko_obj_t b = ko_obj_new_str_copy(&ko_type_bytes, reinterpret_cast<const uint8_t *>("1.5"), 3);
    EXPECT_EQ(make(&ko_type_float, {b}), flt(1.5f));
    ko_obj_t f = flt(2.25f);
    EXPECT_EQ(make(&ko_type_float, {f}), f);
    EXPECT_EQ(error_of([&] { make(&ko_type_float, {str("abc")}); }), "ValueError: invalid syntax for number");
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    EXPECT_EQ(error_of([&] { make(&ko_type_float, {list}); }), "TypeError: can't convert list to float");
    // A second argument must raise, but the text of the error is left open.
    EXPECT_NE(error_of([&] { make(&ko_type_float, {f, f}); }), "");
}

TEST_F(NumbersTest, FloatText) {
    struct Case {
        ko_float_t value;
        const char *text;
    };
    // Plain notation runs from 0.0001 up to 1e15, and the neighbours 1e-5 and 1e16 switch to an
    // exponent. 2**25 prints as 33554440, seven significant digits and a filling zero, because the
    // text has to read back to the same object and need not spell the exact value.
    const Case cases[] = {
        {1.0f, "1.0"},    {100.0f, "100.0"},
        {0.5f, "0.5"},    {0.1f, "0.1"},
        {-0.0f, "-0.0"},  {1e15f, "1000000000000000.0"},
        {1e16f, "1e+16"}, {0.0001f, "0.0001"},
        {1e-5f, "1e-05"}, {1.0f / 3.0f, "0.3333333"},
        {kInf, "inf"},    {-kInf, "-inf"},
        {kNan, "nan"},    {33554432.0f, "33554440.0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(repr(flt(c.value)), c.text);
        EXPECT_EQ(repr(flt(c.value), PRINT_STR), c.text);
    }
}

TEST_F(NumbersTest, FloatArithmetic) {
    struct Case {
        ko_binary_op_t op;
        ko_float_t a, b;
        const char *result;
    };
    // Floor division rounds down and the remainder takes the divisor's sign: -7 / 2 = -3.5 gives
    // -4, leaving -7 - (-4 * 2) = 1, while 7 and -2 leave 7 - 8 = -1. A zero remainder follows the
    // divisor's sign too, so 0.0 % -2 is -0.0.
    const Case cases[] = {
        {KO_BINARY_OP_FLOOR_DIVIDE, 7, 2, "3.0"},
        {KO_BINARY_OP_FLOOR_DIVIDE, -7, 2, "-4.0"},
        {KO_BINARY_OP_MODULO, 7, -2, "-1.0"},
        {KO_BINARY_OP_MODULO, -7, 2, "1.0"},
        {KO_BINARY_OP_MODULO, 0.0f, -2, "-0.0"},
        {KO_BINARY_OP_DIVMOD, -7, 2, "(-4.0, 1.0)"},
        {KO_BINARY_OP_DIVMOD, 7, -2, "(-4.0, -1.0)"},
        {KO_BINARY_OP_FLOOR_DIVIDE, -0.0f, 1, "-0.0"},
        {KO_BINARY_OP_INPLACE_FLOOR_DIVIDE, 7, 2, "3.0"},
        {KO_BINARY_OP_POWER, 0.0f, -kInf, "inf"},
        {KO_BINARY_OP_POWER, -8, 2, "64.0"},
        {KO_BINARY_OP_POWER, -8, kInf, "inf"},
        {KO_BINARY_OP_POWER, -8, kNan, "nan"},
        {KO_BINARY_OP_ADD, 0.1f, 0.2f, "0.3"},
        {KO_BINARY_OP_SUBTRACT, 1, 0.75f, "0.25"},
        {KO_BINARY_OP_TRUE_DIVIDE, 1, 3, "0.3333333"},
        {KO_BINARY_OP_MULTIPLY, 1e30f, 1e30f, "inf"},
        {KO_BINARY_OP_INPLACE_ADD, 1, 2, "3.0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(repr(op(c.op, flt(c.a), flt(c.b))), c.result) << int(c.op) << " " << c.a << " " << c.b;
    }
    // A negative base to a fractional power is complex, reached from floats and ints alike.
    ko_float_t re, im;
    // The principal cube root of -8 has magnitude 2 and angle 60 degrees: 2 * cos 60 = 1 and 2 *
    // sin 60 = 1.7320508.
    ko_obj_complex_get(op(KO_BINARY_OP_POWER, flt(-8), flt(1.0f / 3.0f)), &re, &im);
    EXPECT_NEAR(re, 1.0f, 1e-6f);
    EXPECT_NEAR(im, 1.7320508f, 1e-6f);
    EXPECT_TRUE(
        ko_obj_is_exact_type(op(KO_BINARY_OP_INPLACE_POWER, ko_obj_new_small_int(-8), flt(0.5f)), &ko_type_complex));
    // Zero divisors.
    for (ko_binary_op_t o :
         {KO_BINARY_OP_TRUE_DIVIDE, KO_BINARY_OP_FLOOR_DIVIDE, KO_BINARY_OP_MODULO, KO_BINARY_OP_DIVMOD}) {
        // Negative zero is a zero divisor as well, and the four operators share one message.
        EXPECT_EQ(error_of([&] { op(o, flt(1), flt(0.0f)); }), "ZeroDivisionError: division by zero");
        EXPECT_EQ(error_of([&] { op(o, flt(1), flt(-0.0f)); }), "ZeroDivisionError: division by zero");
    }
    EXPECT_EQ(error_of([] { op(KO_BINARY_OP_TRUE_DIVIDE, ko_obj_new_small_int(1), flt(0.0f)); }),
              "ZeroDivisionError: division by zero");
    // Zero to a finite negative power raises, whereas the table above has 0.0 ** -inf giving inf.
    EXPECT_EQ(error_of([] { op(KO_BINARY_OP_POWER, flt(0.0f), ko_obj_new_small_int(-1)); }),
              "ZeroDivisionError: division by zero");
    // Operators floats do not have, and operands that are no numbers.
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_ADD, flt(1.5f), str("a")); }),
              "TypeError: unsupported types for __add__: 'float', 'str'");
    EXPECT_EQ(error_of([] { op(KO_BINARY_OP_AND, flt(1.5f), ko_obj_new_small_int(1)); }),
              "TypeError: unsupported types for __and__: 'float', 'int'");
}

TEST_F(NumbersTest, FloatComparisonsAndTruth) {
    ko_obj_t nan = flt(kNan);
    EXPECT_FALSE(ko_obj_equal(nan, nan));
    EXPECT_EQ(op(KO_BINARY_OP_NOT_EQUAL, nan, nan), ko_const_true);
    // With NaN both < and >= are false, so neither may be derived by negating the other.
    EXPECT_EQ(op(KO_BINARY_OP_LESS, nan, flt(1)), ko_const_false);
    EXPECT_EQ(op(KO_BINARY_OP_MORE_EQUAL, nan, flt(1)), ko_const_false);
    EXPECT_TRUE(ko_obj_is_true(nan));
    EXPECT_FALSE(ko_obj_is_true(flt(-0.0f)));
    EXPECT_TRUE(ko_obj_equal(ko_obj_new_small_int(1), flt(1)));
    EXPECT_TRUE(ko_obj_equal(flt(1), ko_obj_new_small_int(1)));
    // 2**24 + 1 needs 25 bits and a float holds 24, so the int rounds to 16777216.0 and compares
    // equal: the comparison has float precision.
    EXPECT_TRUE(ko_obj_equal(ko_obj_new_small_int(16777217), flt(16777216.0f)));
    ko_obj_t big = num("1099511627776");
    EXPECT_TRUE(ko_obj_equal(big, flt(1099511627776.0f)));
    // The long int is tried on both sides, since equality must not depend on operand order.
    EXPECT_TRUE(ko_obj_equal(flt(1099511627776.0f), big));
    EXPECT_EQ(op(KO_BINARY_OP_LESS, big, flt(2e12f)), ko_const_true);
    // Negation has to flip the sign bit. Computing 0 - x would give plain 0.0 here.
    EXPECT_EQ(repr(ko_unary_op(KO_UNARY_OP_NEGATIVE, flt(0.0f))), "-0.0");
    EXPECT_EQ(repr(ko_unary_op(KO_UNARY_OP_ABS, flt(-0.0f))), "0.0");
    EXPECT_EQ(repr(ko_unary_op(KO_UNARY_OP_ABS, flt(-2.5f))), "2.5");
    EXPECT_EQ(error_of([] { ko_load_attr(flt(1.5f), KO_QSTR_real); }),
              "AttributeError: 'float' object has no attribute 'real'");
}

// Equal numbers hash alike whatever their type and size, so dict and set lookups find each other.
TEST_F(NumbersTest, FloatHashMatchesEqualInts) {
    auto hash = [](ko_obj_t o) { return ko_unary_op(KO_UNARY_OP_HASH, o); };
    EXPECT_EQ(hash(flt(1.0f)), ko_obj_new_small_int(1));
    // The fraction is cut toward zero, so -2.5 hashes as -2 and not as the floor, -3.
    EXPECT_EQ(hash(flt(-2.5f)), ko_obj_new_small_int(-2));
    // The list crosses the small int edge at 2**30, then 2**31 and 2**32, and goes on past 64 bits
    // to 2**70 and the largest finite float. The values have to survive conversion to float
    // unchanged, or the equality check below stops the test.
    const char *ints[] = {"0",
                          "1",
                          "-1",
                          "1073741824",
                          "-1073741824",
                          "2147483648",
                          "-2147483648",
                          "4294967296",
                          "1099511627776",
                          "-1099511627776",
                          "1180591620717411303424",
                          "340282346638528859811704183484516925440",
                          "12345664",
                          "-16777216",
                          "281474976710656",
                          "3221225472"};
    for (const char *text : ints) {
        ko_obj_t i = num(text);
        ko_obj_t f = make(&ko_type_float, {i});
        // Asserted before the hashes, because the rule binds only numbers that are equal.
        ASSERT_TRUE(ko_obj_equal(i, f)) << text;
        EXPECT_EQ(hash(f), hash(i)) << text;
        // A complex with a zero imaginary part equals the int as well, so it must share the hash.
        ko_obj_t c = ko_obj_new_complex(ko_obj_float_get(f), 0.0f);
        EXPECT_EQ(hash(c), hash(i)) << text;
    }
    // Infinities and NaN hash to a fixed value.
    EXPECT_EQ(hash(flt(kInf)), hash(flt(kInf)));
    // The hash of NaN is stable even though NaN is not equal to itself.
    EXPECT_EQ(hash(flt(kNan)), hash(flt(kNan)));
}

// Plain TEST without the fixture: the conversion takes and returns C numbers, so no interpreter
// memory is needed.
TEST(FloatConversions, Uint64ToFloat) {
    // 2**64 - 1 does not fit in 24 significant bits and rounds up to 2**64.
    EXPECT_EQ(uint64_to_float(UINT64_MAX), 18446744073709551616.0f);
    EXPECT_EQ(uint64_to_float(uint64_t{1} << 32), 4294967296.0f);
    EXPECT_EQ(uint64_to_float(0), 0.0f);
    // Both sides round to the nearest float, 123456792, so the check holds although the integer
    // itself is not representable.
    EXPECT_EQ(uint64_to_float(123456789), 123456789.0f);
}
