// Records: machine values in and out, in-place aliasing, the background hook of multiplication,
// and sizes that the heap cannot hold or a 32-bit count could wrap on.
#include "mpz_fixture.h"

#include <bit>
#include <cmath>
#include <limits>

#include "ports/hosted/hosted.h"

namespace {

int background_runs = 0;
void count_background_run(void) {
    ++background_runs;
}

using MpzRecord = MpzTest;

TEST_F(MpzRecord, MachineIntsAtTheEdges) {
    Big z;
    mpz_set_from_int(&z.z, 0);
    EXPECT_EQ(z.z.dig, nullptr) << "zero needs no digits";
    mpz_set_from_int(&z.z, INT32_MIN);
    ASSERT_EQ(z.z.len, 2u);
    EXPECT_EQ(z.z.dig[0], 0x0000);
    EXPECT_EQ(z.z.dig[1], 0x8000);
    EXPECT_TRUE(z.z.neg);
    ko_int_t v = 7;
    EXPECT_FALSE(mpz_as_int_checked(&z.z, &v)) << "-2^31 is refused";
    EXPECT_EQ(v, 7);
    mpz_set_from_int(&z.z, INT32_MIN + 1);
    ASSERT_TRUE(mpz_as_int_checked(&z.z, &v));
    EXPECT_EQ(v, INT32_MIN + 1);

    mpz_set_from_ll(&z.z, -1, false);
    EXPECT_EQ(hex_of(z), "ffffffffffffffff");
    mpz_set_from_ll(&z.z, -1, true);
    EXPECT_EQ(hex_of(z), "-1");
    mpz_set_from_ll(&z.z, 0, true);
    EXPECT_EQ(hex_of(z), "0");
    EXPECT_GE(z.z.alloc, 4u);
}

TEST_F(MpzRecord, FloatsTruncateTowardZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float f;
        const char *hex;
    } cases[] = {
        {0.5f, "0"},
        {-0.5f, "0"},
        {-0.0f, "0"},
        {1e-40f, "0"},
        {inf, "0"},
        {-inf, "0"},
        {std::numeric_limits<float>::quiet_NaN(), "0"},
        {-1.5f, "-1"},
        {-2.5f, "-2"},
        {8388607.5f, "7fffff"},
        {16777216.0f, "1000000"},
        {3.0e38f, "e1b1e600000000000000000000000000"},
    };
    for (const auto &c : cases) {
        Big z;
        mpz_set_from_float(&z.z, c.f);
        EXPECT_EQ(hex_of(z), c.hex) << c.f;
    }
    Big big;
    mpz_set_from_float(&big.z, 3.0e38f);
    EXPECT_EQ(big.z.len, 8u);
}

TEST_F(MpzRecord, DigitTextScanAndSign) {
    const struct {
        const char *text;
        unsigned base;
        bool neg;
        size_t used;
        const char *hex;
    } cases[] = {
        {"12ab", 10, false, 2, "c"},
        {"ZZ", 36, false, 2, "50f"},
        {"z", 35, false, 0, "0"},
        {"1_000", 10, true, 1, "-1"},
        {"0x1f", 16, false, 1, "0"},
        {"ff\x80", 16, false, 2, "ff"},
        // Digits that are all zeros, or none, give a zero without a sign.
        {"000", 10, true, 3, "0"},
        {"", 10, true, 0, "0"},
    };
    for (const auto &c : cases) {
        Big z;
        EXPECT_EQ(mpz_set_from_str(&z.z, c.text, std::strlen(c.text), c.neg, c.base), c.used) << c.text;
        EXPECT_EQ(hex_of(z), c.hex) << c.text;
    }
}

TEST_F(MpzRecord, EveryOperandAliasedSquaresInPlace) {
    Big z("-123456789abcdef0fedcba987654321");
    mpz_mul_inpl(&z.z, &z.z, &z.z);
    EXPECT_EQ(hex_of(z), "14b66dc33f6acdcca2148a6a1a009454495d294750df8ccdeec6cd7a44a41");
    Big p("14");  // 20 ** 20
    mpz_pow_inpl(&p.z, &p.z, &p.z);
    EXPECT_EQ(hex_of(p), "56bc75e2d6310000000000");
    Big zero;
    Big e("0");
    mpz_pow_inpl(&zero.z, &zero.z, &e.z);
    EXPECT_EQ(hex_of(zero), "1") << "0 ** 0";
}

TEST_F(MpzRecord, MultiplicationRunsBackgroundWorkOncePerMultiplierDigit) {
    Big a("1234"
          "5678"
          "9abc"),
        b("1"
          "0000"
          "0000"
          "0000"
          "0001"),
        prod;
    ASSERT_EQ(a.z.len, 3u);
    ASSERT_EQ(b.z.len, 5u);
    ko_hosted_set_background_hook(count_background_run);
    background_runs = 0;
    mpz_mul_inpl(&prod.z, &a.z, &b.z);
    EXPECT_EQ(background_runs, 5);
    background_runs = 0;
    mpz_mul_inpl(&prod.z, &b.z, &a.z);
    EXPECT_EQ(background_runs, 3);
    background_runs = 0;
    mpz_mul_inpl(&b.z, &b.z, &b.z);
    EXPECT_EQ(background_runs, 5);
    background_runs = 0;
    Big zero;
    mpz_mul_inpl(&prod.z, &a.z, &zero.z);
    EXPECT_EQ(background_runs, 0);
    // Power: one run per digit of the second operand of each product. 3 ** 4 = ((3 ** 2) ** 2).
    Big three("3"), four("4");
    background_runs = 0;
    mpz_pow_inpl(&prod.z, &three.z, &four.z);
    EXPECT_EQ(hex_of(prod), "51");
    EXPECT_EQ(background_runs, 3);  // x*x, x*x, then 1*x
    ko_hosted_set_background_hook(nullptr);
}

// A raise crosses this frame, so no record here owns a destructor.
TEST_F(MpzRecord, CountsThatWouldWrapRaiseMemoryErrorAndKeepTheDestination) {
    mpz_t one, dest;
    mpz_init_from_int(&one, 1);
    mpz_init_from_int(&dest, 0x5a5a);
    mpz_dig_t *old = dest.dig;
    // 1 << (2^32 - 1) needs 2^28 + 1 digits: the count must not wrap into a small allocation.
    ko_obj_t exc = catch_raise([&] { mpz_shl_inpl(&dest, &one, 0xffffffffu); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_EQ(dest.dig, old);
    EXPECT_EQ(hex_of(&dest), "5a5a");
    // Within the digit limit but beyond the heap: the allocator's own MemoryError.
    exc = catch_raise([&] { mpz_shl_inpl(&dest, &one, 0x40000000u); });
    EXPECT_EQ(exc == KO_OBJ_NULL ? nullptr : ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_EQ(hex_of(&dest), "5a5a");
    // Text and byte lengths whose digit counts would overflow are refused before any byte is read.
    exc = catch_raise([&] { mpz_set_from_str(&dest, "1", SIZE_MAX, false, 10); });
    EXPECT_EQ(exc == KO_OBJ_NULL ? nullptr : ko_obj_get_type(exc), &ko_type_MemoryError);
    exc = catch_raise([&] { mpz_set_from_bytes(&dest, true, SIZE_MAX, nullptr); });
    EXPECT_EQ(exc == KO_OBJ_NULL ? nullptr : ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_EQ(hex_of(&dest), "5a5a");
    // The heap is intact afterwards.
    mpz_shl_inpl(&dest, &one, 100000);
    EXPECT_EQ(mpz_num_bits(&dest), 100001u);
    mpz_deinit(&one);
    mpz_deinit(&dest);
}

using MpzRecordDeathTest = MpzTest;

TEST_F(MpzRecordDeathTest, GrowingAFixedRecordStops) {
    EXPECT_DEATH(
        {
            mpz_dig_t dig[2];
            mpz_t fixed;
            mpz_init_fixed_from_int(&fixed, dig, 2, 0x7fffffff);
            mpz_add_inpl(&fixed, &fixed, &fixed);
        },
        "mpz assertion failed");
}

}  // namespace
