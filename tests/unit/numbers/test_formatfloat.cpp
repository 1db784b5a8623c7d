// Float formatting: the e, f and g styles, the shortest text that reads back, and the sweep that
// proves every boxed float's text reads back to the same object word.
#include "numbers_fixture.h"

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "py/parsenum.h"

namespace {

std::string fmt(ko_float_t f, char style, int prec, char sign = 0, size_t buf_size = 33) {
    char buf[64];
    std::memset(buf, 'X', sizeof(buf));
    int len = ko_format_float(f, buf, buf_size, style, prec, sign);
    std::string s(buf);
    EXPECT_EQ(static_cast<size_t>(len), s.size()) << s;
    EXPECT_LT(s.size(), buf_size) << s;
    return s;
}

const ko_float_t kInf = std::numeric_limits<ko_float_t>::infinity();
const ko_float_t kNan = std::numeric_limits<ko_float_t>::quiet_NaN();

struct Row {
    ko_float_t value;
    const char *g99, *e3, *f3, *g_default, *f0;
};

}  // namespace

TEST(FormatFloat, WorkedTable) {
    const Row rows[] = {
        {1e38f, "1e+38", "1.000e+38", "1e+38", "1e+38", "1e+38"},
        {1.0f, "1", "1.000e+00", "1.000", "1", "1"},
        {0.1f, "0.1", "1.000e-01", "0.100", "0.1", "0"},
        {kInf, "inf", "inf", "inf", "inf", "inf"},
        {kNan, "nan", "nan", "nan", "nan", "nan"},
        {-0.0f, "-0", "-0.000e+00", "-0.000", "-0", "-0"},
        {123.456f, "123.456", "1.235e+02", "123.456", "123.456", "123"},
        {1.0f / 3.0f, "0.3333333", "3.333e-01", "0.333", "0.333333", "0"},
        {12345678.0f, "12345678", "1.235e+07", "12345678.000", "1.23457e+07", "12345678"},
        {1e15f, "1000000000000000", "1.000e+15", "1000000000000000.000", "1e+15", "1000000000000000"},
        {1e16f, "1e+16", "1.000e+16", "10000000000000000.000", "1e+16", "10000000000000000"},
        {33554432.0f, "33554440", "3.355e+07", "33554440.000", "3.35544e+07", "33554440"},
        {1e-5f, "1e-05", "1.000e-05", "0.000", "1e-05", "0"},
        {2.5f, "2.5", "2.500e+00", "2.500", "2.5", "3"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.g99);
        EXPECT_EQ(fmt(r.value, 'g', 99), r.g99);
        EXPECT_EQ(fmt(r.value, 'e', 3), r.e3);
        EXPECT_EQ(fmt(r.value, 'f', 3), r.f3);
        EXPECT_EQ(fmt(r.value, 'g', -1), r.g_default);
        EXPECT_EQ(fmt(r.value, 'f', 0), r.f0);
    }
    EXPECT_EQ(fmt(1e-5f, 'E', 3), "1.000E-05");
    EXPECT_EQ(fmt(kInf, 'G', 3), "INF");
    EXPECT_EQ(fmt(kNan, 'F', 3), "NAN");
}

TEST(FormatFloat, PrecisionEdges) {
    // Precision 99 asks for nine digits in the e and f styles.
    EXPECT_EQ(fmt(1.0f, 'f', 99), "1.000000000");
    EXPECT_EQ(fmt(1.0f, 'e', 99), "1.000000000e+00");
    EXPECT_EQ(fmt(1.0f, 'f', 98), "1." + std::string(29, '0'));
    EXPECT_EQ(fmt(1e20f, 'g', 99), "1e+20");
    EXPECT_EQ(fmt(1e20f, 'g', 98), "100000000000000000000");
    EXPECT_EQ(fmt(1e20f, 'g', 100), "100000000000000000000");
    // Precision 0: the g style acts as 1, the e style writes no point.
    EXPECT_EQ(fmt(1.5f, 'g', 0), "2");
    EXPECT_EQ(fmt(7.0f, 'e', 0), "7e+00");
    // Ties keep the rounded-up candidate unless the other one ends in 0.
    EXPECT_EQ(fmt(0.0005f, 'f', 3), "0.000");
    EXPECT_EQ(fmt(0.0015f, 'f', 3), "0.002");
    EXPECT_EQ(fmt(2.5f, 'f', 0), "3");
    EXPECT_EQ(fmt(0.5f, 'f', 0), "0");
    // Precision beyond the buffer is cut.
    EXPECT_EQ(fmt(1.0f, 'f', 30), "1." + std::string(29, '0'));
    EXPECT_EQ(fmt(1.0f, 'e', 40), "1." + std::string(25, '0') + "e+00");
    EXPECT_EQ(fmt(123.0f, 'f', 30), "123");
    // Up to INT_MAX, every precision past the buffer writes what the buffer's width does.
    for (char style : {'e', 'f', 'g', 'E'}) {
        for (ko_float_t v : {1.5f, -2.25f, 1e30f, 3e-20f, 0.0f}) {
            std::string wide = fmt(v, style, 1000);
            for (int prec : {33, 100, 1 << 20, std::numeric_limits<int>::max() - 1, std::numeric_limits<int>::max()}) {
                EXPECT_EQ(fmt(v, style, prec), wide) << style << " " << prec;
            }
        }
    }
    EXPECT_EQ(fmt(std::bit_cast<ko_float_t>(1u), 'g', 99), "1.4013e-45");
    EXPECT_EQ(fmt(12345678.0f, 'g', 6), "1.23457e+07");
    EXPECT_EQ(fmt(1e-4f, 'g', -1), "0.0001");
}

TEST(FormatFloat, Sign) {
    EXPECT_EQ(fmt(-1.5f, 'g', 99), "-1.5");
    EXPECT_EQ(fmt(1.5f, 'g', 99, '+'), "+1.5");
    EXPECT_EQ(fmt(1.5f, 'g', 99, ' '), " 1.5");
    EXPECT_EQ(fmt(-1.5f, 'g', 99, '+'), "-1.5");
    EXPECT_EQ(fmt(kNan, 'g', 99, '+'), "+nan");
    EXPECT_EQ(fmt(std::bit_cast<ko_float_t>(0xffc00000u), 'g', 99), "nan");
    EXPECT_EQ(fmt(-kInf, 'E', 3), "-INF");
}

// At decimal exponent 30 and 31 the f style's integer digits no longer fit the buffer; the g style
// prints the value instead of a text ten times too small.
TEST(FormatFloat, WideFixedSwitchesToGeneral) {
    EXPECT_EQ(fmt(1e30f, 'f', 0), "1e+30");
    EXPECT_EQ(fmt(2e31f, 'f', 0), "2e+31");
    EXPECT_EQ(fmt(1e30f, 'f', 1), "1e+30");
    EXPECT_EQ(fmt(-1e29f, 'f', 0, 0), "-1e+29");
    EXPECT_EQ(fmt(1e29f, 'f', 0), "1" + std::string(29, '0'));
    for (ko_float_t v : {1e29f, 1e30f, 3e30f, 1e31f, 5e31f, 9.5e31f, 3.3e30f}) {
        for (int prec : {0, 1}) {
            for (char sign : {'\0', '+'}) {
                std::string s = fmt(v, 'f', prec, sign);
                ko_float_t back = 0;
                size_t skip = sign ? 1 : 0;
                ko_parse_float_internal(s.data() + skip, s.size() - skip, &back);
                // One or two significant digits: the magnitude is what matters.
                EXPECT_NEAR(back / v, 1.0f, 0.2f) << s;
            }
        }
    }
}

// Every boxed float's shortest text reads back to the same object word.
TEST(FormatFloat, ReprReadsBackOverSweep) {
    std::mt19937 rng(0x5eed);
    int failures = 0;
    auto check = [&](uint32_t bits) {
        ko_obj_t word = ko_obj_new_float(std::bit_cast<ko_float_t>(bits));
        ko_float_t v = ko_obj_float_get(word);
        char buf[40];
        int len = ko_format_float(v, buf, 33, 'g', 99, 0);
        ko_obj_t back = ko_parse_num_float(buf, static_cast<size_t>(len), false, nullptr);
        if (back != word && ++failures < 10) {
            ADD_FAILURE() << std::hex << bits << " printed as " << buf;
        }
    };
    for (int i = 0; i < 300000; ++i) {
        check(rng());
    }
    // Every exponent with edge mantissas, subnormals and the largest finite values.
    for (uint32_t ex = 0; ex < 255; ++ex) {
        for (uint32_t m : {0u, 1u, 2u, 3u, 4u, 0x7ffffcu, 0x7fffffu, 0x400000u, 0x3ffffcu}) {
            check(ex << 23 | m);
            check(0x80000000u | ex << 23 | m);
        }
    }
    EXPECT_EQ(failures, 0);
}

// Every style, precision and sign keeps the text inside the 33-byte buffer, NUL included.
TEST(FormatFloat, TextStaysInsideBuffer) {
    std::mt19937 rng(0xb0f);
    const char styles[] = {'e', 'f', 'g', 'E', 'F', 'G'};
    const int precs[] = {-1, 0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 16, 20, 29, 30, 31, 32, 40, 98, 99, 100};
    const char signs[] = {'\0', '+', ' '};
    for (int i = 0; i < 60000; ++i) {
        ko_float_t f = std::bit_cast<ko_float_t>(static_cast<uint32_t>(rng()));
        char buf[48];
        std::memset(buf, 0x55, sizeof(buf));
        char style = styles[rng() % 6];
        int prec = precs[rng() % (sizeof(precs) / sizeof(precs[0]))];
        char sign = signs[rng() % 3];
        int len = ko_format_float(f, buf, 33, style, prec, sign);
        ASSERT_EQ(static_cast<size_t>(len), std::strlen(buf)) << f << " " << style << prec;
        ASSERT_LE(len, 32) << f << " " << style << prec;
        for (size_t k = 33; k < sizeof(buf); ++k) {
            ASSERT_EQ(buf[k], 0x55) << "wrote past the buffer: " << f << " " << style << prec;
        }
    }
}
