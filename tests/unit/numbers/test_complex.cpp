// The complex type: construction, text, arithmetic, power, equality with other numbers, attributes.
#include "numbers_fixture.h"

#include <cmath>
#include <limits>

#include "py/objcomplex.h"
#include "py/objint.h"
#include "py/parsenum.h"

namespace {

// NaN compares unequal even to itself, so the tests check it through its text, its truth value and
// a failed equality.
const ko_float_t kNan = std::numeric_limits<ko_float_t>::quiet_NaN();

ko_obj_t cpx(ko_float_t re, ko_float_t im) {
    return ko_obj_new_complex(re, im);
}
ko_obj_t small(ko_int_t v) {
    return ko_obj_new_small_int(v);
}

// Calls the type's make_new slot directly with a keyword count of 0. The list's backing array
// lives until the caller's full expression ends, so the slot can read it throughout the call.
ko_obj_t make(std::initializer_list<ko_obj_t> args) {
    return KO_OBJ_TYPE_GET_SLOT(&ko_type_complex, make_new)(&ko_type_complex, args.size(), 0, args.begin());
}

}  // namespace

TEST_F(NumbersTest, ComplexConstructionAndText) {
    EXPECT_EQ(repr(make({})), "0j");
    EXPECT_EQ(repr(make({small(1)})), "(1+0j)");
    EXPECT_EQ(repr(make({str("1+2j")})), "(1+2j)");
    // Two arguments combine as first + second * 1j, so an imaginary second argument moves into the
    // real part: 1 + 2j * 1j = 1 - 2 = -1.
    EXPECT_EQ(repr(make({small(1), cpx(0, 2)})), "(-1+0j)");
    EXPECT_EQ(repr(make({cpx(0, 1), cpx(0, 1)})), "(-1+1j)");
    EXPECT_EQ(repr(make({ko_obj_new_float(1.5f), small(-2)})), "(1.5-2j)");
    ko_obj_t c = cpx(3, 4);
    // EXPECT_EQ on two objects compares identity, so an existing complex must come back as the
    // same object and not as a copy.
    EXPECT_EQ(make({c}), c);
    ko_obj_t b = ko_obj_new_str_copy(&ko_type_bytes, reinterpret_cast<const uint8_t *>("1"), 1);
    EXPECT_EQ(error_of([&] { make({b}); }), "TypeError: can't convert bytes to complex");
    // A string is accepted only as a lone argument. With a second one, the string is rejected by
    // the conversion to float.
    EXPECT_EQ(error_of([&] { make({str("1"), small(2)}); }), "TypeError: can't convert str to float");
    EXPECT_EQ(error_of([&] { make({str("1 + 2j")}); }), "ValueError: invalid syntax for number");

    struct Case {
        ko_float_t re, im;
        const char *text;
    };
    // A zero real part of either sign drops out together with the parentheses, so (-0.0, 1) prints
    // as 1j. A negative zero in the imaginary part keeps its sign, as in (1-0j).
    const Case cases[] = {
        {1, 2, "(1+2j)"},      {1.5f, -2, "(1.5-2j)"}, {0, 1, "1j"},
        {0, 0, "0j"},          {-0.0f, 1, "1j"},       {1, -0.0f, "(1-0j)"},
        {kNan, 1, "(nan+1j)"}, {1, kNan, "(1+nanj)"},  {0.1f, 1.0f / 3.0f, "(0.1+0.3333333j)"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(repr(cpx(k.re, k.im)), k.text);
        EXPECT_EQ(repr(cpx(k.re, k.im), PRINT_STR), k.text);
    }
}

TEST_F(NumbersTest, ComplexArithmetic) {
    // Results are compared as text, which covers both parts and the dropped zero real part in one
    // check.
    auto op = [](ko_binary_op_t o, ko_obj_t a, ko_obj_t b) { return repr(ko_binary_op(o, a, b)); };
    EXPECT_EQ(op(KO_BINARY_OP_MULTIPLY, cpx(0, 1), cpx(0, 1)), "(-1+0j)");
    EXPECT_EQ(op(KO_BINARY_OP_TRUE_DIVIDE, small(1), cpx(0, 1)), "-1j");
    EXPECT_EQ(op(KO_BINARY_OP_ADD, cpx(1, 2), ko_obj_new_float(0.5f)), "(1.5+2j)");
    EXPECT_EQ(op(KO_BINARY_OP_INPLACE_SUBTRACT, cpx(1, 2), small(1)), "2j");
    EXPECT_EQ(op(KO_BINARY_OP_SUBTRACT, ko_obj_new_float(1.0f), cpx(1, 2)), "-2j");
    ko_float_t re, im;
    // Worked by the conjugate: (1+2j)(3-4j) / 25 = (11+2j) / 25 = 0.44+0.08j. Neither part is
    // exact in binary, hence the tolerance.
    ko_obj_complex_get(ko_binary_op(KO_BINARY_OP_TRUE_DIVIDE, cpx(1, 2), cpx(3, 4)), &re, &im);
    EXPECT_NEAR(re, 0.44f, 1e-6f);
    EXPECT_NEAR(im, 0.08f, 1e-6f);
    ko_obj_complex_get(ko_binary_op(KO_BINARY_OP_TRUE_DIVIDE, cpx(4, 2), small(2)), &re, &im);
    EXPECT_EQ(re, 2.0f);
    EXPECT_EQ(im, 1.0f);

    // The zero may be an int, a float or a complex. The message is the complex one, which differs
    // from the "division by zero" of floats and ints.
    for (ko_obj_t zero : {small(0), ko_obj_new_float(0.0f), cpx(0, 0)}) {
        EXPECT_EQ(error_of([&] { ko_binary_op(KO_BINARY_OP_TRUE_DIVIDE, cpx(0, 1), zero); }),
                  "ZeroDivisionError: complex divide by zero");
    }
    EXPECT_EQ(error_of([] { ko_binary_op(KO_BINARY_OP_FLOOR_DIVIDE, cpx(0, 1), small(1)); }),
              "TypeError: can't truncate-divide a complex number");
    EXPECT_EQ(error_of([] { ko_binary_op(KO_BINARY_OP_MODULO, cpx(0, 1), small(1)); }),
              "TypeError: unsupported types for __mod__: 'complex', 'int'");
    // Only the fact that divmod raises is pinned here, not its type or text.
    EXPECT_NE(error_of([] { ko_binary_op(KO_BINARY_OP_DIVMOD, cpx(0, 1), small(1)); }), "");
    EXPECT_EQ(error_of([] { ko_binary_op(KO_BINARY_OP_LESS, cpx(0, 1), cpx(0, 2)); }),
              "TypeError: unsupported types for __lt__: 'complex', 'complex'");
}

TEST_F(NumbersTest, ComplexPower) {
    auto pow = [](ko_obj_t a, ko_obj_t b) { return ko_binary_op(KO_BINARY_OP_POWER, a, b); };
    // A zero base has its own rules: exponent 0 gives 1, a positive real exponent gives 0, and a
    // negative one or one with an imaginary part raises.
    EXPECT_EQ(repr(pow(cpx(0, 0), small(0))), "(1+0j)");
    EXPECT_EQ(repr(pow(cpx(0, 0), small(2))), "0j");
    EXPECT_EQ(error_of([&] { pow(cpx(0, 0), small(-1)); }), "ZeroDivisionError: 0.0 to a complex power");
    EXPECT_EQ(error_of([&] { pow(cpx(0, 0), cpx(0, 1)); }), "ZeroDivisionError: 0.0 to a complex power");
    ko_float_t re, im;
    // 2 ** 1j is e ** (j * ln 2), so the parts are the cosine and the sine of ln 2, about 0.769
    // and 0.639.
    ko_obj_complex_get(pow(small(2), cpx(0, 1)), &re, &im);
    EXPECT_NEAR(re, std::cos(std::log(2.0f)), 1e-6f);
    EXPECT_NEAR(im, std::sin(std::log(2.0f)), 1e-6f);
    ko_obj_complex_get(pow(ko_obj_new_float(2.0f), cpx(0, 1)), &re, &im);
    EXPECT_NEAR(re, 0.7692389f, 1e-6f);
    // (1+1j) squared is exactly 2j, but a power computed in floats may leave a tiny real residue,
    // so both parts get a tolerance.
    ko_obj_complex_get(pow(cpx(1, 1), small(2)), &re, &im);
    EXPECT_NEAR(re, 0.0f, 1e-6f);
    EXPECT_NEAR(im, 2.0f, 1e-6f);
}

TEST_F(NumbersTest, ComplexUnaryEqualityAndAttributes) {
    EXPECT_TRUE(ko_obj_equal(cpx(1, 0), small(1)));
    EXPECT_TRUE(ko_obj_equal(small(1), cpx(1, 0)));
    EXPECT_TRUE(ko_obj_equal(ko_obj_new_float(1), cpx(1, 0)));
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_NOT_EQUAL, cpx(1, 0), small(1)), ko_const_false);
    EXPECT_FALSE(ko_obj_equal(cpx(1, 1), small(1)));
    // The same object stands on both sides, so an identity shortcut in the equality would make
    // this check fail.
    ko_obj_t n = cpx(kNan, 0);
    EXPECT_FALSE(ko_obj_equal(n, n));
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, cpx(1, 0)), ko_unary_op(KO_UNARY_OP_HASH, small(1)));
    EXPECT_EQ(repr(ko_unary_op(KO_UNARY_OP_ABS, cpx(3, 4))), "5.0");
    EXPECT_EQ(repr(ko_unary_op(KO_UNARY_OP_NEGATIVE, cpx(1, 2))), "(-1-2j)");
    EXPECT_FALSE(ko_obj_is_true(cpx(0, 0)));
    // The sign of a zero part does not make the number true, while NaN does, since it is not equal
    // to zero.
    EXPECT_FALSE(ko_obj_is_true(cpx(0, -0.0f)));
    EXPECT_TRUE(ko_obj_is_true(cpx(kNan, 0)));
    ko_obj_t c = cpx(1, 2);
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_POSITIVE, c), c);
    EXPECT_EQ(repr(ko_load_attr(c, KO_QSTR_real)), "1.0");
    EXPECT_EQ(repr(ko_load_attr(c, KO_QSTR_imag)), "2.0");
    EXPECT_EQ(error_of([&] { ko_load_attr(c, qstr_from_str("conjugate")); }),
              "AttributeError: 'complex' object has no attribute 'conjugate'");
    // Stores are left unanswered, so the parts are read-only.
    ko_obj_t dest[2] = {KO_OBJ_SENTINEL, ko_obj_new_float(5.0f)};
    // The sentinel in dest[0] with a value in dest[1] asks the slot for a store. Finding the
    // sentinel still there afterwards is the sign that the slot did not take the request.
    KO_OBJ_TYPE_GET_SLOT(&ko_type_complex, attr)(c, KO_QSTR_real, dest);
    EXPECT_EQ(dest[0], KO_OBJ_SENTINEL);
    EXPECT_EQ(repr(c), "(1+2j)");
}
