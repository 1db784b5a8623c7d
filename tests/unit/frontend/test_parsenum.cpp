/*
 * Checks how number text turns into values and which error messages refused text gives. int_of and
 * float_of run the object-level parsers under catch_raise, so a raise comes back as text that a
 * test can compare. internal_of goes below that layer and looks at the raw float before it is
 * boxed. Expected floats for the object-level tests pass through boxed first, so both sides have
 * been through the same object form.
 */
#include "frontend_fixture.h"

#include <limits>

#include "py/objcomplex.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

using ParseNum = FrontendTest;

// The value as text, or "!" and the message of the error.
static std::string int_of(const char *text, int base) {
    // Declared outside the lambda because a raise leaves it before the assignment; the exception
    // object then decides which text is returned.
    std::string out;
    ko_obj_t exc = FrontendTest::catch_raise(
        [&] { out = FrontendTest::dump_obj(ko_parse_num_integer(text, std::strlen(text), base, nullptr)); });
    return exc == KO_OBJ_NULL ? out : "!" + FrontendTest::message_of(exc);
}

// The parsed float, or NaN and the message of the error in *err.
static ko_float_t float_of(const char *text, std::string *err) {
    // NaN alone does not show a failure, since the text "NaN" parses to it as well; callers must
    // look at *err to tell the two apart.
    ko_float_t out = NAN;
    ko_obj_t exc = FrontendTest::catch_raise(
        [&] { out = ko_obj_float_get(ko_parse_num_float(text, std::strlen(text), false, nullptr)); });
    *err = exc == KO_OBJ_NULL ? "" : FrontendTest::message_of(exc);
    return out;
}

// A value as the object word carries it.
static ko_float_t boxed(ko_float_t f) {
    return ko_obj_float_get(ko_obj_new_float(f));
}

static ko_float_t internal_of(const char *text) {
    ko_float_t f = -1;
    // The parser returns where it stopped, so equality with the end of the text proves that the
    // whole text was consumed.
    EXPECT_EQ(ko_parse_float_internal(text, std::strlen(text), &f), text + std::strlen(text)) << text;
    return f;
}

TEST_F(ParseNum, Integers) {
    // Base 0 takes the base from the prefix, and there "012" is refused while "00" is not. In base
    // 16, "0x1f" loses its prefix and gives 31, but in "0b1" the b is a digit: 11 * 16 + 1 = 177.
    // Underscores are skipped wherever these cases put them, yet a text with neither digit nor
    // underscore is an error.
    struct Case {
        const char *text;
        int base;
        const char *expect;
    } cases[] = {
        {"  -42  ", 10, "-42"},
        {"1_000", 10, "1000"},
        {"_", 10, "0"},
        {"1__2", 10, "12"},
        {"1_", 10, "1"},
        {"12a", 10, "!invalid syntax for integer with base 10"},
        {"", 10, "!invalid syntax for integer with base 10"},
        {"-", 10, "!invalid syntax for integer with base 10"},
        {"0x_1f", 0, "31"},
        {"00", 0, "0"},
        {"0_0", 0, "0"},
        {"012", 0, "!invalid syntax for integer with base 0"},
        {"-0x10", 0, "-16"},
        {"z", 36, "35"},
        {"0x1f", 16, "31"},
        {"0b1", 16, "177"},
        {"0x", 16, "!invalid syntax for integer with base 16"},
        {"1073741823", 10, "1073741823"},
        {"-1073741823", 10, "-1073741823"},
        {"0o777", 0, "511"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(int_of(c.text, c.base), c.expect) << c.text << " base " << c.base;
    }
    EXPECT_EQ(int_of("1", 37), "!base must be 2-36");
}

TEST_F(ParseNum, DecimalScaling) {
    EXPECT_EQ(internal_of("1.5e3"), 1500.0f);
    EXPECT_EQ(internal_of("0.1"), 0.1f);
    EXPECT_EQ(internal_of("1e39"), INFINITY);
    EXPECT_EQ(internal_of("1e-46"), 0.0f);
    // The smallest subnormal float is about 1.4e-45. 1e-45 is nearer to it than to zero and rounds
    // up, while 1e-46 above is far below half of it and becomes 0.
    EXPECT_EQ(internal_of("1e-45"), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(internal_of("1e-128"), 0.0f);
    EXPECT_EQ(internal_of("1e129"), INFINITY);
    EXPECT_EQ(internal_of("3.4028236e38"), std::numeric_limits<float>::max());
    EXPECT_EQ(internal_of("0.000000000000000000000000000000000000000000001"), std::numeric_limits<float>::denorm_min());
    // Dividing by the expected size brings the result close to 1, so the tolerance acts as a
    // relative error of one in a million; an absolute one would mean nothing near 1e29.
    EXPECT_NEAR(internal_of("123456789012345678901234567890") / 1.2345679e29f, 1.0f, 1e-6f);
    EXPECT_EQ(internal_of("1_000.5"), 1000.5f);
    ko_float_t f;
    // An exponent mark without digits makes the whole parse fail with null, rather than ending it
    // successfully after the "1".
    EXPECT_EQ(ko_parse_float_internal("1e", 2, &f), nullptr);
    EXPECT_EQ(ko_parse_float_internal("1e+", 3, &f), nullptr);
    EXPECT_EQ(ko_decimal_exp(3.0f, 0), 3.0f);
    EXPECT_EQ(ko_decimal_exp(-0.0f, 5), -0.0f);
}

TEST_F(ParseNum, Floats) {
    struct Case {
        const char *text;
        ko_float_t value;
    } cases[] = {
        {"1.5e3", 1500},      {" 2.5 ", 2.5f},    {".5", 0.5f},  {"5.", 5},
        {"1_000.5", 1000.5f}, {".", 0},           {"e5", 0},     {"Infinity", INFINITY},
        {"-inf", -INFINITY},  {"+iNf", INFINITY}, {"0.1", 0.1f}, {"-0", -0.0f},
    };
    for (const auto &c : cases) {
        std::string err;
        EXPECT_EQ(float_of(c.text, &err), boxed(c.value)) << c.text;
        EXPECT_EQ(err, "") << c.text;
    }
    std::string err;
    // -0.0 compares equal to 0.0, so the table above cannot see the sign; NaN equals nothing,
    // itself included, so it needs its own check too.
    EXPECT_TRUE(std::signbit(float_of("-0", &err)));
    EXPECT_TRUE(std::isnan(float_of("NaN", &err)));
    EXPECT_EQ(err, "");
    // "2j" is refused because float_of passes false as the third argument; the last test passes
    // true and gets a complex object.
    for (const char *bad : {"1e", "1e+", "1.2.3", "infinit", "2j", "", "-", "1 2", "0x10"}) {
        float_of(bad, &err);
        EXPECT_EQ(err, "invalid syntax for number") << bad;
    }
}

TEST_F(ParseNum, BigIntegersAndComplexLiterals) {
    ko_obj_t exc = catch_raise([] {
        const char text[] = "1_000_000_000_000";
        ko_obj_t big = ko_parse_num_integer(text, sizeof text - 1, 10, nullptr);
        EXPECT_TRUE(ko_obj_is_exact_type(big, &ko_type_int));
        mpz_t want;
        mpz_init_zero(&want);
        mpz_set_from_ll(&want, 1000000000000LL, true);
        EXPECT_EQ(mpz_cmp(&static_cast<ko_obj_int_t *>(KO_OBJ_TO_PTR(big))->mpz, &want), 0);
        // The first value beyond a small int, either sign, is a big-int object.
        for (const char *t : {"1073741824", "-1073741824", "0x4000_0000"}) {
            // Base 0 lets the third text carry its prefix: 0x4000_0000 is 2^30 = 1073741824, so it
            // shares the positive expected value with the first.
            ko_obj_t o = ko_parse_num_integer(t, std::strlen(t), 0, nullptr);
            ASSERT_TRUE(ko_obj_is_exact_type(o, &ko_type_int)) << t;
            mpz_set_from_ll(&want, t[0] == '-' ? -1073741824LL : 1073741824LL, true);
            EXPECT_EQ(mpz_cmp(&static_cast<ko_obj_int_t *>(KO_OBJ_TO_PTR(o))->mpz, &want), 0) << t;
        }
        ko_obj_t c = ko_parse_num_float("2j", 2, true, nullptr);
        EXPECT_EQ(ko_obj_get_type(c), &ko_type_complex);
    });
    EXPECT_EQ(exc, KO_OBJ_NULL) << (exc ? message_of(exc) : "");
}
