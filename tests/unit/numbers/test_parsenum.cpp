// Number parsing: integers in every base with prefixes and separators, decimal floats with their
// exponent and digit caps, and complex texts.
#include "numbers_fixture.h"

#include <bit>
#include <cmath>
#include <limits>

#include "py/lexer.h"
#include "py/objcomplex.h"
#include "py/objint.h"
#include "py/parsenum.h"

namespace {

// With a null lexer a bad text raises ValueError; the last test in this file passes a lexer and
// gets SyntaxError.
ko_obj_t parse_int(const char *text, int base) {
    return ko_parse_num_integer(text, std::strlen(text), base, nullptr);
}

// The value passes through a float object here, so it can lose what the object word cannot hold.
// Use internal to see the parser's exact bits.
ko_float_t parse_float(const char *text) {
    return ko_obj_float_get(ko_parse_num_float(text, std::strlen(text), false, nullptr));
}

// A null return means the parse failed. f starts at -1 so that a result that was never written
// does not look like a plausible zero.
ko_float_t internal(const char *text) {
    ko_float_t f = -1.0f;
    EXPECT_NE(ko_parse_float_internal(text, std::strlen(text), &f), nullptr) << text;
    return f;
}

}  // namespace

TEST_F(NumbersTest, IntegerTexts) {
    struct Case {
        const char *text;
        int base;
        const char *value;  // decimal, or null when the text fails
    };
    // Base 0 takes the base from the prefix, yet refuses "012" while "00" passes. A prefix counts
    // only where it suits the base: in base 16 "0b1" is the digits b and 1, so 11 * 16 + 1 = 177.
    // Underscores are skipped wherever they stand, and a lone "_" gives 0 although an empty text
    // fails. 4294967297 is 2^32 + 1, which a 32-bit accumulator would wrap to 1.
    const Case cases[] = {
        {"  -42  ", 10, "-42"},
        {"1_000", 10, "1000"},
        {"_", 10, "0"},
        {"1__2", 10, "12"},
        {"1_", 10, "1"},
        {"12a", 10, nullptr},
        {"", 10, nullptr},
        {"-", 10, nullptr},
        {"0x_1f", 0, "31"},
        {"00", 0, "0"},
        {"0_0", 0, "0"},
        {"012", 0, nullptr},
        {"-0x10", 0, "-16"},
        {"z", 36, "35"},
        {"0x1f", 16, "31"},
        {"0b1", 16, "177"},
        {"0x", 16, nullptr},
        {"0O17", 0, "15"},
        {"0B101", 2, "5"},
        {"0o17", 10, nullptr},
        {"1073741823", 10, "1073741823"},
        {"1073741824", 10, "1073741824"},
        {"-1073741824", 10, "-1073741824"},
        {"1_000_000_000_000", 10, "1000000000000"},
        {"2147483648", 10, "2147483648"},
        {"4294967297", 10, "4294967297"},
        {"-2147483649", 10, "-2147483649"},
        {"zzzzzzz", 36, "78364164095"},
        {"123456789012345678901234567890", 10, "123456789012345678901234567890"},
        {"1_2_3_4_5_6_7_8_9_0_1_2", 10, "123456789012"},
        {"+7 x", 10, nullptr},
        {"\t\n\v\f\r7 ", 10, "7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' base " + std::to_string(c.base));
        if (c.value == nullptr) {
            // Only the start of the message is compared, because its end names the base, which
            // differs from case to case.
            EXPECT_EQ(error_of([&] { parse_int(c.text, c.base); }).rfind("ValueError: invalid syntax for integer", 0),
                      0u);
        } else {
            // Comparing the repr lets the table hold values wider than any machine integer.
            EXPECT_EQ(repr(parse_int(c.text, c.base)), c.value);
        }
    }
    // The accumulator never wraps: values just past the machine word are big ints, not wrapped.
    EXPECT_FALSE(ko_obj_is_small_int(parse_int("2147483648", 10)));
    // The small range is symmetric: 2^30 - 1 fits with either sign, while -2^30 is already a big
    // int, unlike in a plain two's complement range.
    EXPECT_TRUE(ko_obj_is_small_int(parse_int("1073741823", 10)));
    EXPECT_TRUE(ko_obj_is_small_int(parse_int("-1073741823", 10)));
    EXPECT_FALSE(ko_obj_is_small_int(parse_int("1073741824", 10)));
    EXPECT_FALSE(ko_obj_is_small_int(parse_int("-1073741824", 10)));
    // The message shows automatic base 1 as 0, and the base check raises its own error.
    EXPECT_EQ(error_of([] { parse_int("012", 0); }), "ValueError: invalid syntax for integer with base 0");
    EXPECT_EQ(error_of([] { parse_int("12g", 16); }), "ValueError: invalid syntax for integer with base 16");
    // The text "1" is valid in every base, so the error can come only from the base. 37 and 1 sit
    // just outside the two limits.
    EXPECT_EQ(error_of([] { parse_int("1", 37); }), "ValueError: base must be 2-36");
    EXPECT_EQ(error_of([] { parse_int("1", 1); }), "ValueError: base must be 2-36");
}

TEST_F(NumbersTest, BigIntFromTextAdvancesPastDigits) {
    const char *text = "1_2345_6789_0123z";
    const char *p = text;
    ko_obj_t o = ko_obj_new_int_from_str_len(&p, std::strlen(text), true, 10);
    EXPECT_EQ(repr(o), "-1234567890123");
    // The 13 digits and 3 underscores make 16 characters, so p stops on the "z". The minus in the
    // repr comes from the neg argument, as the text has no sign.
    EXPECT_EQ(p, text + 16);
    // This constructor keeps even 7 as a big-int object. The "@" operands of the int table depend
    // on that.
    const char *q = "7";
    EXPECT_FALSE(ko_obj_is_small_int(ko_obj_new_int_from_str_len(&q, 1, false, 10)));
}

TEST_F(NumbersTest, FloatTexts) {
    const ko_float_t inf = std::numeric_limits<ko_float_t>::infinity();
    struct Case {
        const char *text;
        ko_float_t value;
    };
    // Digits may be missing on either side of the point, or altogether: "." and "e5" both give 0.
    // 1e39 lies above the float range and becomes infinity; 1e-46 is under half the smallest
    // subnormal, about 1.4e-45, and becomes zero.
    const Case cases[] = {{"1.5e3", 1500.0f},
                          {" 2.5 ", 2.5f},
                          {".5", 0.5f},
                          {"5.", 5.0f},
                          {"1_000.5", 1000.5f},
                          {".", 0.0f},
                          {"e5", 0.0f},
                          {"Infinity", inf},
                          {"-inf", -inf},
                          {"iNf", inf},
                          {"1e39", inf},
                          {"1e-46", 0.0f},
                          {"1e-128", 0.0f},
                          {"1e129", inf},
                          {"3.4028236e38", std::numeric_limits<ko_float_t>::max()},
                          {"123456789012345678901234567890", 1.2345679e29f},
                          {"-0", -0.0f},
                          {"1E+2", 100.0f},
                          {"25e-1", 2.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Object words are compared and not float values, which is stricter: with == a result of
        // 0.0 would pass for -0.0.
        EXPECT_EQ(ko_parse_num_float(c.text, std::strlen(c.text), false, nullptr), ko_obj_new_float(c.value));
    }
    // NaN is unequal to itself, so these need isnan, which also leaves the sign and payload open.
    EXPECT_TRUE(std::isnan(parse_float("NaN")));
    EXPECT_TRUE(std::isnan(parse_float("-nan")));
    // The smallest subnormal: the parser's own value, before the object word drops it to zero.
    EXPECT_EQ(std::bit_cast<uint32_t>(internal("1e-45")), 1u);
    // The same bits must come out when the scale lies in a long run of fraction zeros and there is
    // no exponent.
    EXPECT_EQ(std::bit_cast<uint32_t>(internal("0.000000000000000000000000000000000000000000001")), 1u);
    // Missing digits are accepted before an exponent but not after one, so "1e" and "1e+" fail.
    // Spaces may surround the number but not split it, "infinit" is neither of the accepted words,
    // and "2j" fails because parse_float does not allow imaginary texts.
    for (const char *bad : {"1e", "1e+", "1.2.3", "infinit", "", "-", " ", "1 2", "2j", "abc", "1e5e5"}) {
        EXPECT_EQ(error_of([&] { parse_float(bad); }), "ValueError: invalid syntax for number") << bad;
    }
}

TEST_F(NumbersTest, ComplexTexts) {
    struct Case {
        const char *text;
        ko_float_t real, imag;
    };
    const ko_float_t inf = std::numeric_limits<ko_float_t>::infinity();
    // The real part comes first and the imaginary part last. A "j" without a number counts as 1,
    // so "-j" is -1j, and a space may stand before the sign of the second part.
    const Case cases[] = {
        {"1+2j", 1, 2},
        {"1 +2j", 1, 2},
        {"-j", 0, -1},
        {"j", 0, 1},
        {"3", 3, 0},
        {" 2.5J ", 0, 2.5f},
        {"-1.5-0.5j", -1.5f, -0.5f},
        {"1e3+1e-3j", 1000, 0.001f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ko_float_t re, im;
        ko_obj_complex_get(ko_parse_num_complex(c.text, std::strlen(c.text), nullptr), &re, &im);
        EXPECT_EQ(re, c.real);
        EXPECT_EQ(im, c.imag);
    }
    ko_float_t re, im;
    // The words for infinity and NaN work as parts too. The length 8 takes in the closing "j".
    ko_obj_complex_get(ko_parse_num_complex("inf+nanj", 8, nullptr), &re, &im);
    EXPECT_EQ(re, inf);
    EXPECT_TRUE(std::isnan(im));
    // A lone "j" is a part of its own: 2 j is 2+1j.
    ko_obj_complex_get(ko_parse_num_complex("2 j", 3, nullptr), &re, &im);
    EXPECT_EQ(re, 2.0f);
    EXPECT_EQ(im, 1.0f);
    // Each text breaks one rule: a space after the inner sign, two real parts, the imaginary part
    // first, parentheses, a doubled "j", a third part, or digits after the "j".
    for (const char *bad : {"1 + 2j", "1+2", "1j+2", "(1+2j)", "1+2jj", "1+2j+3j", "j2"}) {
        EXPECT_EQ(error_of([&] { ko_parse_num_complex(bad, std::strlen(bad), nullptr); }),
                  "ValueError: invalid syntax for number")
            << bad;
    }
    // Imaginary literals: a complex with allow_imag, an error without.
    ko_obj_complex_get(ko_parse_num_float("2j", 2, true, nullptr), &re, &im);
    EXPECT_EQ(re, 0.0f);
    EXPECT_EQ(im, 2.0f);
    // The complex parser reads "2 j" as two parts, but here the space makes it an error even with
    // imaginary texts allowed.
    EXPECT_NE(error_of([] { ko_parse_num_float("2 j", 3, true, nullptr); }), "");
    EXPECT_NE(error_of([] { ko_parse_num_float("2j", 2, false, nullptr); }), "");
}

TEST_F(NumbersTest, LexerTurnsParseErrorsIntoSyntaxErrors) {
    // The rest of the lexer stays zeroed; the name and line set below are what the traceback must
    // show.
    ko_lexer_t lex{};
    lex.source_name = KO_QSTR_main;
    lex.tok_line = 12;
    // The first pass goes through the integer parser and the second through the float parser, as
    // each has to report through the lexer.
    for (int which = 0; which < 2; ++which) {
        ko_obj_t exc = catch_raise([&] {
            if (which == 0) {
                ko_parse_num_integer("12a", 3, 0, &lex);
            } else {
                ko_parse_num_float("1e", 2, true, &lex);
            }
        });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(ko_obj_get_type(exc), &ko_type_SyntaxError);
        size_t n;
        size_t *tb;
        ko_obj_exception_get_traceback(exc, &n, &tb);
        // The assertion stops the test before tb is read, should the traceback be empty or shorter
        // than one entry of three words.
        ASSERT_EQ(n, 3u);
        EXPECT_EQ(tb[0], static_cast<size_t>(KO_QSTR_main));
        EXPECT_EQ(tb[1], 12u);
    }
}
