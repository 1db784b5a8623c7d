/*
 * Checks how one 32-bit word holds every kind of object: small ints, names, immediate constants,
 * floats and pointers. The helpers move between floats and their raw bits, so results are compared
 * bit by bit and NaNs and signed zeros can be told apart. The tests go from telling the kinds
 * apart to float boxing and its losses, then to the integer, bool and hash helpers built on the
 * same words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "py/obj.h"

static uint32_t word(ko_const_obj_t o) {
    return static_cast<uint32_t>(KO_OBJ_WORD(o));
}
static uint32_t bits_of(float f) {
    // Copying the bytes reads the representation without breaking the aliasing rules, as a pointer
    // cast would.
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
static float float_of(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

TEST(ObjWord, ClassifiesEveryKind) {
    struct Case {
        // Exactly one flag is set in each row, because the five kinds must not overlap. Floats and
        // names both have even words, so the low bit alone does not separate them.
        uint32_t w;
        bool small, name, imm, flt, ptr;
    } cases[] = {
        {0x0e, false, false, true, false, false},
        {0x1e, false, false, true, false, false},
        {0x3e, false, false, true, false, false},
        {0x16, false, true, false, false, false},        // the empty string, qstr 1
        {0x00000002, false, false, false, true, false},  // +infinity
        {0x00400002, false, false, false, true, false},  // NaN
        {0x00800002, false, false, false, true, false},  // -0.0
        {0x00000003, true, false, false, false, false},
        {0x00001000, false, false, false, false, true},
    };
    for (const Case &c : cases) {
        ko_obj_t o = KO_OBJ_FROM_WORD(c.w);
        SCOPED_TRACE(c.w);
        EXPECT_EQ(ko_obj_is_small_int(o), c.small);
        EXPECT_EQ(ko_obj_is_qstr(o), c.name);
        EXPECT_EQ(ko_obj_is_immediate_obj(o), c.imm);
        EXPECT_EQ(ko_obj_is_float(o), c.flt);
        EXPECT_EQ(ko_obj_is_obj(o), c.ptr);
    }
    EXPECT_EQ(ko_obj_qstr_value(KO_OBJ_FROM_WORD(0x16)), 1u);
    EXPECT_EQ(word(ko_obj_new_qstr(1)), 0x16u);
}

// Boxing clears the two low mantissa bits, sets them to binary 10 and adds 0x80800000 modulo 2^32.
// For 1.0, 0x3f800000 becomes 0x3f800002 and then 0xc0000002. NaNs are folded into one pattern
// first: by the same sum 0x7f800014 would give 0x16, which is the word of qstr 1.
TEST(ObjWord, BoxesTheDocumentedFloats) {
    struct Case {
        uint32_t in, boxed, unboxed;
    } cases[] = {
        {0x3f800000, 0xc0000002, 0x3f800000}, {0xc0200000, 0x40a00002, 0xc0200000},
        {0x00000000, 0x80800002, 0x00000000}, {0x80000000, 0x00800002, 0x80000000},
        {0x7f800000, 0x00000002, 0x7f800000}, {0xff800000, 0x80000002, 0xff800000},
        {0x3dcccccd, 0xbe4cccce, 0x3dcccccf}, {0x40490fdb, 0xc0c90fda, 0x40490fda},
        {0x7f7fffff, 0xfffffffe, 0x7f7fffff}, {0x00000001, 0x80800002, 0x00000000},
        {0x7fc00000, 0x00400002, 0x7fc00000}, {0xffc00001, 0x00400002, 0x7fc00000},  // -NaN
        {0x7f800001, 0x00400002, 0x7fc00000},                                        // signalling NaN
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        ko_obj_t o = ko_obj_new_float(float_of(c.in));
        EXPECT_EQ(word(o), c.boxed);
        EXPECT_TRUE(ko_obj_is_float(o));
        EXPECT_EQ(bits_of(ko_obj_float_get(o)), c.unboxed);
    }
}

// The counter is 64 bits wide because a 32-bit one would wrap and stay within the limit for ever.
// The step is odd, so the roughly one million samples also run through all values of the low bits.
TEST(ObjWord, FloatBoxingIsStableOverASweep) {
    // Box, unbox, rebox gives the same word; values whose low mantissa bits repeat bits 2-3 are exact.
    for (uint64_t b = 0; b <= 0xffffffffu; b += 4093) {
        float f = float_of(static_cast<uint32_t>(b));
        ko_obj_t o = ko_obj_new_float(f);
        ASSERT_TRUE(ko_obj_is_float(o));
        ASSERT_FALSE(ko_obj_is_qstr(o) || ko_obj_is_immediate_obj(o));
        float back = ko_obj_float_get(o);
        // Words are compared instead of floats, since a NaN is not equal to itself.
        ASSERT_EQ(word(ko_obj_new_float(back)), word(o)) << std::hex << b;
        if (std::isnan(f)) {
            ASSERT_EQ(bits_of(back), 0x7fc00000u);
        } else {
            uint32_t u = static_cast<uint32_t>(b);
            // Unboxing fills the two lost bits with a copy of bits 2 and 3, so 0x40490fdb comes
            // back as 0x40490fda: its last digit b (1011) becomes a (1010).
            uint32_t expect = (u & ~3u) | ((u >> 2) & 3u);
            ASSERT_EQ(bits_of(back), expect) << std::hex << b;
        }
    }
}

TEST(ObjWord, NarrowsDoublesToNearestEven) {
    // Both sides pass through a box and lose the same bits. A comparison with plain 0.1f would
    // fail, as 0x3dcccccd comes back as 0x3dcccccf.
    EXPECT_EQ(ko_obj_float_get(ko_obj_new_float_from_d(0.1)), ko_obj_float_get(ko_obj_new_float(0.1f)));
    double tie = 1.0 + std::ldexp(1.0, -24);  // exactly halfway between 1.0f and its successor
    EXPECT_EQ(ko_obj_float_get(ko_obj_new_float_from_d(tie)), 1.0f);
}

TEST(ObjWord, SmallIntHelpers) {
    // A small int has 31 bits, so it spans -2^30 to 2^30 - 1; the next two checks step one past
    // each end.
    EXPECT_TRUE(KO_SMALL_INT_FITS(-1073741824));
    EXPECT_TRUE(KO_SMALL_INT_FITS(1073741823));
    EXPECT_FALSE(KO_SMALL_INT_FITS(1073741824));
    EXPECT_FALSE(KO_SMALL_INT_FITS(-1073741825));
    for (ko_int_t n : {0, 1, -1, 12345, -1073741824, 1073741823}) {
        EXPECT_EQ(ko_obj_small_int_value(ko_obj_new_small_int(n)), n);
    }

    ko_int_t r;
    // The product is 2^32, so overflow is reported and the wrapped result 0 is still stored in r.
    EXPECT_TRUE(ko_mul_ko_int_t_overflow(65536, 65536, &r));
    EXPECT_EQ(r, 0);
    // 46341 is the smallest number whose square, 2147488281, exceeds INT32_MAX. The next product
    // is exactly -2^31, which still fits.
    EXPECT_TRUE(ko_mul_ko_int_t_overflow(46341, 46341, &r));
    EXPECT_FALSE(ko_mul_ko_int_t_overflow(-32768, 65536, &r));
    EXPECT_EQ(r, INT32_MIN);

    struct Div {
        ko_int_t a, b, q, m;
    } divs[] = {
        {7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {6, -3, -2, 0}, {-1, 5, -1, 4}, {1, -5, -1, -4},
    };
    // Division rounds towards minus infinity and the remainder takes the sign of the divisor,
    // unlike C. For -7 and 2 that gives -4 and 1, where C gives -3 and -1.
    for (const Div &d : divs) {
        EXPECT_EQ(ko_small_int_floor_divide(d.a, d.b), d.q) << d.a << "//" << d.b;
        EXPECT_EQ(ko_small_int_modulo(d.a, d.b), d.m) << d.a << "%" << d.b;
    }
    // The one quotient that leaves the small int range: 2^30 is a valid ko_int_t but one too large
    // to box, so a caller must test the result before boxing it.
    EXPECT_EQ(ko_small_int_floor_divide(-1073741824, -1), 1073741824);
    EXPECT_FALSE(KO_SMALL_INT_FITS(ko_small_int_floor_divide(-1073741824, -1)));
}

TEST(ObjWord, BoolsAndFloatHash) {
    EXPECT_EQ(word(ko_obj_new_bool(-5)), 0x3eu);
    EXPECT_EQ(word(ko_obj_new_bool(0)), 0x1eu);
    // The hash is the value cut towards zero. Values outside the 32-bit range, infinities and NaN
    // share INT32_MIN, which is also the true result for -2147483648.0f below.
    EXPECT_EQ(ko_float_hash(1.5f), 1);
    EXPECT_EQ(ko_float_hash(-1.5f), -1);
    EXPECT_EQ(ko_float_hash(3e9f), INT32_MIN);
    EXPECT_EQ(ko_float_hash(std::numeric_limits<float>::infinity()), INT32_MIN);
    EXPECT_EQ(ko_float_hash(-std::numeric_limits<float>::infinity()), INT32_MIN);
    EXPECT_EQ(ko_float_hash(std::numeric_limits<float>::quiet_NaN()), INT32_MIN);
    EXPECT_EQ(ko_float_hash(-2147483648.0f), INT32_MIN);
}
