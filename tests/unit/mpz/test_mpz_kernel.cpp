// The digit kernels on their own: exact output room, long division's trial digits, and the
// boundaries of lengths. Values over many operands are checked through the table tests.
#include "mpz_fixture.h"

#include <random>
#include <vector>

#include "py/mpzkernel.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

using Digits = std::vector<mpz_dig_t>;
constexpr mpz_dig_t kGuard = 0xdead;

// An output array of exactly `room` digits followed by guard digits.
struct Out {
    Digits d;
    size_t room;
    explicit Out(size_t room_, mpz_dig_t fill = 0x5a5a) : d(room_ + 4, fill), room(room_) {
        for (size_t i = room; i < d.size(); ++i) {
            d[i] = kGuard;
        }
    }
    bool guards_intact() const {
        for (size_t i = room; i < d.size(); ++i) {
            if (d[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
    Digits first(size_t n) const { return Digits(d.begin(), d.begin() + static_cast<long>(n)); }
};

// Normalised magnitudes whose digits favour the values at the edges of carries and borrows.
Digits random_magnitude(std::mt19937 &rng, size_t len) {
    static const mpz_dig_t edges[] = {0, 1, 0x7fff, 0x8000, 0xfffe, 0xffff};
    Digits d(len);
    for (auto &x : d) {
        x = (rng() & 1) ? edges[rng() % 6] : static_cast<mpz_dig_t>(rng());
    }
    if (len > 0 && d[len - 1] == 0) {
        d[len - 1] = static_cast<mpz_dig_t>(rng() | 1);
    }
    return d;
}

TEST(MpzKernel, NoRoutineWritesPastItsStatedRoom) {
    std::mt19937 rng(5101);
    for (int round = 0; round < 3000; ++round) {
        size_t jlen = rng() % 9, klen = rng() % 9;
        if (jlen < klen) {
            std::swap(jlen, klen);
        }
        Digits j = random_magnitude(rng, jlen), k = random_magnitude(rng, klen);
        mpz_dbl_dig_t cj = rng() & 1, ck = klen ? rng() & 1 : 0;
        size_t n = rng() % 70 + 1;
        SCOPED_TRACE(::testing::Message() << "round " << round << " jlen " << jlen << " klen " << klen);

        if (jlen > 0) {
            Out shl(jlen + n / 16 + (n % 16 != 0));
            size_t len = mpn_shl(shl.d.data(), j.data(), jlen, n);
            EXPECT_TRUE(shl.guards_intact() && len <= shl.room && shl.d[len - 1] != 0);
            Out shr(jlen - std::min(jlen, n / 16));
            mpn_shr(shr.d.data(), j.data(), jlen, n);
            EXPECT_TRUE(shr.guards_intact());
        }
        Out add(jlen + 1);
        EXPECT_LE(mpn_add(add.d.data(), j.data(), jlen, k.data(), klen), add.room);
        EXPECT_TRUE(add.guards_intact());
        Out band(jlen + 1), bxor(jlen + 1), bor(jlen);
        mpn_and_neg(band.d.data(), j.data(), jlen, k.data(), klen, cj & ck, cj, ck);
        mpn_xor_neg(bxor.d.data(), j.data(), jlen, k.data(), klen, cj ^ ck, 1 - cj, 1 - ck);
        mpn_or_neg(bor.d.data(), j.data(), jlen, k.data(), klen, cj | ck, cj, ck);
        EXPECT_TRUE(band.guards_intact() && bxor.guards_intact() && bor.guards_intact());
        if (jlen > 0 && klen > 0) {
            Out mul(jlen + klen, 0);
            size_t len = mpn_mul(mul.d.data(), j.data(), jlen, k.data(), klen);
            EXPECT_TRUE(mul.guards_intact() && (len == jlen + klen || len == jlen + klen - 1) && mul.d[len - 1] != 0);

            // The numerator j in an array of jlen + 1 digits, the quotient in jlen + 1 - klen.
            Out num(jlen + 1);
            std::copy(j.begin(), j.end(), num.d.begin());
            size_t num_len = jlen, quo_len = 99;
            Out quo(jlen + 1 > klen ? jlen + 1 - klen : 0);
            mpn_div(num.d.data(), &num_len, k.data(), klen, quo.d.data(), &quo_len);
            EXPECT_TRUE(num.guards_intact() && quo.guards_intact());
            EXPECT_TRUE(quo_len <= quo.room && num_len <= klen);
        }
        Out mad(jlen + 1);
        std::copy(j.begin(), j.end(), mad.d.begin());
        mpn_mul_dig_add_dig(mad.d.data(), jlen, 0xffff, 0xffff);
        EXPECT_TRUE(mad.guards_intact());
    }
}

struct DivCase {
    Digits num, den, quo, rem;
};

// Worked in CPython. The 0x8000_ffff and 0x8000_0001 divisors make the trial digit 0x10001 and
// 0x10000, which the add-back brings down to 0xffff.
const DivCase kDivCases[] = {
    {{0x0000, 0x8000, 0x8000}, {0xffff, 0x8000}, {0xffff}, {0xffff, 0x0001}},
    {{0xabcd, 0x0000, 0x8000}, {0x0001, 0x8000}, {0xffff}, {0xabce, 0x7fff}},
    // One-digit divisor, normalised by a shift of 14.
    {{0xcdef, 0x89ab, 0x4567, 0x0123}, {0x0003}, {0x44a5, 0x8339, 0x1722, 0x0061}, {}},
    // A divisor whose top bit is already set: no normalising shift.
    {{0xffff, 0xffff, 0xffff}, {0x8000}, {0xffff, 0xffff, 0x0001}, {0x7fff}},
    // Equal magnitudes, and a smaller numerator that is its own remainder.
    {{0x1234, 0x5678}, {0x1234, 0x5678}, {0x0001}, {}},
    {{0x1234, 0x5678}, {0x1235, 0x5678}, {}, {0x1234, 0x5678}},
};

TEST(MpzKernel, LongDivisionCorrectsTrialDigitsAndEdgeLengths) {
    for (const DivCase &c : kDivCases) {
        SCOPED_TRACE(::testing::Message() << "numerator top digit " << std::hex << c.num.back());
        Out num(c.num.size() + 1);
        std::copy(c.num.begin(), c.num.end(), num.d.begin());
        Out quo(c.num.size() + 1 - std::min(c.num.size(), c.den.size()));
        size_t num_len = c.num.size(), quo_len = 99;
        mpn_div(num.d.data(), &num_len, c.den.data(), c.den.size(), quo.d.data(), &quo_len);
        EXPECT_EQ(quo.first(quo_len), c.quo);
        EXPECT_EQ(num.first(num_len), c.rem);
        EXPECT_TRUE(num.guards_intact() && quo.guards_intact());
    }
}

// Division one bit at a time, independent of any trial digits: the quotient and remainder that
// every division must give.
void divide_bitwise(const Digits &num, const Digits &den, Digits *quo, Digits *rem) {
    Digits q(num.size(), 0), r;
    for (size_t bit = num.size() * 16; bit-- > 0;) {
        // r = 2r + next bit
        uint32_t carry = (num[bit / 16] >> (bit % 16)) & 1;
        for (auto &d : r) {
            uint32_t x = (static_cast<uint32_t>(d) << 1) | carry;
            d = static_cast<mpz_dig_t>(x);
            carry = x >> 16;
        }
        if (carry != 0) {
            r.push_back(static_cast<mpz_dig_t>(carry));
        }
        if (mpn_cmp(r.data(), r.size(), den.data(), den.size()) >= 0) {
            r.resize(mpn_sub(r.data(), r.data(), r.size(), den.data(), den.size()));
            q[bit / 16] = static_cast<mpz_dig_t>(q[bit / 16] | (1u << (bit % 16)));
        }
    }
    q.resize(mpn_remove_trailing_zeros(q.data(), q.data() + q.size()));
    *quo = q;
    *rem = r;
}

// Divisors whose top limb is all ones, or whose top digits make the numerator's top limb equal
// the divisor's, push the trial limb to its cap; exact multiples leave no remainder; lengths
// straddle odd and even digit counts and the size past which the digit-by-digit division runs.
// Run once with stack to spare for the limb buffers and once with the stack at its limit, where
// the digit-by-digit division takes over.
TEST(MpzKernel, DivisionMatchesBitwiseDivisionOverShapesAndLengths) {
    std::mt19937 rng(21);
    auto all = [](size_t len, mpz_dig_t d) { return Digits(len, d); };
    const size_t old_limit = KO_STATE_THREAD(stack_limit);
    char *const old_top = KO_STATE_THREAD(stack_top);
    ko_stack_ctrl_init();
    for (int round = 0; round < 3000; ++round) {
        ko_stack_set_limit(round < 1500 ? 1024 * 1024 : ko_cstack_usage());
        size_t nlen = rng() % 24 + 1;
        size_t dlen = rng() % nlen + 1;
        if (round % 100 == 0) {
            nlen = 250 + rng() % 10;
            dlen = rng() % 2 ? rng() % 40 + 1 : nlen - rng() % 3;
        }
        Digits den = random_magnitude(rng, dlen);
        Digits num;
        switch (round % 5) {
            case 0: num = random_magnitude(rng, nlen); break;
            case 1:
                den = all(dlen, 0xffff);
                num = random_magnitude(rng, nlen);
                break;
            case 2: {
                // The numerator's top digits repeat the divisor's.
                num = random_magnitude(rng, nlen);
                for (size_t i = 0; i < std::min<size_t>(dlen, 2); ++i) {
                    num[nlen - 1 - i] = den[dlen - 1 - i];
                }
                break;
            }
            case 3: {
                // An exact multiple: den * k.
                size_t klen = nlen > dlen ? nlen - dlen : 1;
                Digits k = random_magnitude(rng, klen);
                num.assign(dlen + klen, 0);
                num.resize(mpn_mul(num.data(), den.data(), dlen, k.data(), klen));
                break;
            }
            default:
                num = random_magnitude(rng, nlen);
                num.back() = rng() % 2 ? 0x8000 : 0xffff;
                den.back() = rng() % 2 ? 0x8000 : 0x0001;
                break;
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << " lengths " << num.size() << "/" << den.size());
        Digits want_quo, want_rem;
        divide_bitwise(num, den, &want_quo, &want_rem);
        Out n(num.size() + 1), quo(num.size() + 1 - std::min(num.size(), den.size()));
        std::copy(num.begin(), num.end(), n.d.begin());
        size_t num_len = num.size(), quo_len = 99;
        mpn_div(n.d.data(), &num_len, den.data(), den.size(), quo.d.data(), &quo_len);
        ASSERT_EQ(quo.first(quo_len), want_quo);
        ASSERT_EQ(n.first(num_len), want_rem);
        ASSERT_TRUE(n.guards_intact() && quo.guards_intact());
        // The remainder asked for alone: in place through the division, and into a record of its
        // own, the numerator left as it was.
        Out r(num.size() + 1);
        std::copy(num.begin(), num.end(), r.d.begin());
        num_len = num.size();
        mpn_div(r.d.data(), &num_len, den.data(), den.size(), nullptr, nullptr);
        ASSERT_EQ(r.first(num_len), want_rem);
        ASSERT_TRUE(r.guards_intact());
        Out r2(num.size() + 1);
        const Digits num_before = num;
        num_len = mpn_rem(r2.d.data(), num.data(), num.size(), den.data(), den.size());
        ASSERT_EQ(r2.first(num_len), want_rem);
        ASSERT_TRUE(r2.guards_intact());
        ASSERT_EQ(num, num_before);
    }
    ko_stack_set_top(old_top);
    ko_stack_set_limit(old_limit);
}

// The remainder alone over long divisors: runs of steps longer than the carries may wait, divisors
// whose top limb holds one bit or all ones, and numerators next to a multiple of the divisor, where
// a quotient estimate one too small or too large shows. Divisors of 9-14 digits sit on both sides of
// the length from which the window's top is kept in registers; short numerators leave one to four
// steps, so that pairs of steps end with and without a step alone.
TEST(MpzKernel, RemainderAloneOverLongDivisorsAndNearMultiples) {
    std::mt19937 rng(5);
    const size_t dlens[] = {4, 7, 8, 9, 10, 11, 12, 13, 14, 33, 41, 42, 43, 44, 60, 100, 150, 200, 240};
    constexpr int kLens = sizeof dlens / sizeof dlens[0];
    const size_t old_limit = KO_STATE_THREAD(stack_limit);
    char *const old_top = KO_STATE_THREAD(stack_top);
    ko_stack_ctrl_init();
    ko_stack_set_limit(1024 * 1024);
    for (int round = 0; round < 20 * kLens; ++round) {
        size_t dlen = dlens[round % kLens];
        Digits den = random_magnitude(rng, dlen);
        switch (round / kLens % 4) {
            case 0: den.back() = 1; break;
            case 1: den.assign(dlen, 0xffff); break;
            case 2: {
                // All ones over a whole number of 28-bit limbs: the divisor's top limb is full.
                const size_t bits = 28 * (16 * dlen / 28);
                dlen = (bits + 15) / 16;
                den.assign(dlen, 0xffff);
                if (bits % 16 != 0) {
                    den.back() = static_cast<mpz_dig_t>((1u << (bits % 16)) - 1);
                }
                break;
            }
            default: break;
        }
        // num = den * k + d for a small d around zero (d < 0 taken off a multiple).
        const size_t nlen = round / kLens % 5 == 4 ? dlen + 1 + rng() % 8 : 250 + rng() % 4;
        Digits k = random_magnitude(rng, nlen - dlen);
        Digits num(nlen + 1, 0);
        num.resize(mpn_mul(num.data(), den.data(), dlen, k.data(), k.size()));
        const mpz_dig_t one = 1;
        switch (round % 3) {
            case 0: num.resize(mpn_add(num.data(), num.data(), num.size(), &one, 1)); break;
            case 1: num.resize(mpn_sub(num.data(), num.data(), num.size(), &one, 1)); break;
            default: break;
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << " lengths " << num.size() << "/" << dlen);
        Digits want_quo, want_rem;
        divide_bitwise(num, den, &want_quo, &want_rem);
        Out r(num.size() + 1);
        std::copy(num.begin(), num.end(), r.d.begin());
        const size_t num_len = mpn_rem(r.d.data(), r.d.data(), num.size(), den.data(), den.size());
        ASSERT_EQ(r.first(num_len), want_rem);
        ASSERT_TRUE(r.guards_intact());
    }
    ko_stack_set_top(old_top);
    ko_stack_set_limit(old_limit);
}

// Digits from hexadecimal text.
Digits digits_of_hex(std::string_view hex) {
    Digits d((hex.size() + 3) / 4, 0);
    for (size_t i = 0; i < hex.size(); ++i) {
        const size_t bit = 4 * (hex.size() - 1 - i);
        d[bit / 16] = static_cast<mpz_dig_t>(d[bit / 16] | (hex_value(hex[i]) << (bit % 16)));
    }
    d.resize(mpn_remove_trailing_zeros(d.data(), d.data() + d.size()));
    return d;
}

// Remainders whose quotient estimates, with the window's top in registers, fall short enough that
// the window ends at twice the divisor or more and v must be taken off more than once.
TEST(MpzKernel, RemainderAloneTakesOffTheDivisorMoreThanOnce) {
    static const char *const kCases[][2] = {
        {"35b1eb59c12e5f59793f0ee55f6967f10d4295b1aab9e3b1f781fb4389f309123ed6c2a3cb91e",
         "41dcb7a9d713bc5d35d3dce0287d30591735c79908598dde6e51adcb0"},
        {"3126000acd36738d65cd8b9881db9081d2d52b94c5e9181a3c7fe6bbeb024754db3c969606a8602962d",
         "10139700f086566e38b3fa512cb2efe31e679e1789491f1c1189c588999a0af16486"},
        {"57624add7cb7b880daed87e6d6c2b3a434eca6f693f9528d9ad53f063eb7e6e2a0f907a978f5b6bf9",
         "8205877107ea0664bff14e71c306db518661cc71f8a9d160b0a32c20863f3b78d"},
    };
    const size_t old_limit = KO_STATE_THREAD(stack_limit);
    char *const old_top = KO_STATE_THREAD(stack_top);
    ko_stack_ctrl_init();
    ko_stack_set_limit(1024 * 1024);
    for (const auto &c : kCases) {
        const Digits num = digits_of_hex(c[0]);
        const Digits den = digits_of_hex(c[1]);
        SCOPED_TRACE(::testing::Message() << "divisor " << c[1]);
        Digits want_quo, want_rem;
        divide_bitwise(num, den, &want_quo, &want_rem);
        Out r(num.size() + 1);
        const size_t rem_len = mpn_rem(r.d.data(), num.data(), num.size(), den.data(), den.size());
        EXPECT_EQ(r.first(rem_len), want_rem);
        EXPECT_TRUE(r.guards_intact());
    }
    ko_stack_set_top(old_top);
    ko_stack_set_limit(old_limit);
}

// Addition, multiplication and right shift one digit at a time, the way every output digit must
// come out.
size_t add_by_digits(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    uint32_t carry = 0;
    size_t i = 0;
    for (; i < jlen; ++i) {
        carry += jdig[i] + (i < klen ? kdig[i] : 0u);
        idig[i] = static_cast<mpz_dig_t>(carry);
        carry >>= 16;
    }
    if (carry != 0) {
        idig[i++] = static_cast<mpz_dig_t>(carry);
    }
    return i;
}

size_t mul_by_digits(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    std::fill(idig, idig + jlen + klen, 0);
    for (size_t p = 0; p < klen; ++p) {
        uint32_t carry = 0;
        for (size_t i = 0; i < jlen; ++i) {
            carry += idig[p + i] + static_cast<uint32_t>(jdig[i]) * kdig[p];
            idig[p + i] = static_cast<mpz_dig_t>(carry);
            carry >>= 16;
        }
        idig[p + jlen] = static_cast<mpz_dig_t>(carry);
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen + klen);
}

size_t shr_by_digits(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t whole = n / 16;
    if (whole >= jlen) {
        return 0;
    }
    size_t len = jlen - whole;
    for (size_t i = 0; i < len; ++i) {
        uint32_t d = jdig[whole + i] | (whole + i + 1 < jlen ? static_cast<uint32_t>(jdig[whole + i + 1]) << 16 : 0u);
        idig[i] = static_cast<mpz_dig_t>(d >> (n % 16));
    }
    return idig[len - 1] == 0 ? len - 1 : len;
}

// The bitwise routines one digit at a time: op 0 and, 1 or, 2 xor.
size_t bitwise_by_digits(int op, mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig,
                         size_t klen, uint32_t ci, uint32_t cj, uint32_t ck) {
    const uint32_t im = (0 - ci) & 0xffff, jm = (0 - cj) & 0xffff, km = (0 - ck) & 0xffff;
    for (size_t i = 0; i < jlen; ++i) {
        uint32_t kd = i < klen ? kdig[i] : 0u;
        if (op == 2) {
            cj += jdig[i] + 0xffffu;
            ck += kd + 0xffffu;
            ci += (cj ^ ck) & 0xffff;
        } else {
            cj += jdig[i] ^ jm;
            ck += kd ^ km;
            ci += ((op == 0 ? cj & ck : cj | ck) ^ im) & 0xffff;
        }
        idig[i] = static_cast<mpz_dig_t>(ci);
        ci >>= 16;
        cj >>= 16;
        ck >>= 16;
    }
    size_t len = jlen;
    if (op != 1 && ci != 0) {
        idig[len++] = static_cast<mpz_dig_t>(ci);
    }
    return mpn_remove_trailing_zeros(idig, idig + len);
}

TEST(MpzKernel, BitwiseRoutinesMatchDigitByDigitResults) {
    std::mt19937 rng(2122);
    for (int round = 0; round < 4000; ++round) {
        size_t jlen = rng() % 14, klen = jlen == 0 ? 0 : rng() % (jlen + 1);
        Digits j = random_magnitude(rng, jlen), k = random_magnitude(rng, klen);
        if (round % 5 == 0) {
            std::fill(k.begin(), k.end(), 0);  // zeros borrow all the way through a negative value
            if (klen > 0) {
                k.back() = 1;
            }
        }
        uint32_t jneg = rng() & 1, kneg = klen ? rng() & 1 : 0;
        int op = static_cast<int>(round % 3);
        uint32_t ci = op == 0 ? jneg & kneg : op == 1 ? jneg | kneg : jneg ^ kneg;
        uint32_t cj = op == 2 ? 1 - jneg : jneg, ck = op == 2 ? 1 - kneg : kneg;
        SCOPED_TRACE(::testing::Message() << "round " << round << " op " << op << " lengths " << jlen << "/" << klen);
        Out want(jlen + 1), got(jlen + 1), inpl(jlen + 1);
        size_t want_len = bitwise_by_digits(op, want.d.data(), j.data(), jlen, k.data(), klen, ci, cj, ck);
        auto run = [&](mpz_dig_t *out, const mpz_dig_t *jd) {
            return op == 0   ? mpn_and_neg(out, jd, jlen, k.data(), klen, ci, cj, ck)
                   : op == 1 ? mpn_or_neg(out, jd, jlen, k.data(), klen, ci, cj, ck)
                             : mpn_xor_neg(out, jd, jlen, k.data(), klen, ci, cj, ck);
        };
        ASSERT_EQ(run(got.d.data(), j.data()), want_len);
        ASSERT_EQ(got.first(want_len), want.first(want_len));
        std::copy(j.begin(), j.end(), inpl.d.begin());
        ASSERT_EQ(run(inpl.d.data(), inpl.d.data()), want_len);
        ASSERT_EQ(inpl.first(want_len), want.first(want_len));
    }
}

// Lengths odd and even on both sides, carries running through all-ones digits, shifts by whole
// digits and by every bit count, and each routine in place as well as into a separate array.
TEST(MpzKernel, AddMulAndShiftMatchDigitByDigitResults) {
    std::mt19937 rng(2121);
    for (int round = 0; round < 4000; ++round) {
        // Every eighth operand long enough for the eight-digit steps, with tails of every length.
        size_t jlen = round % 8 == 7 ? rng() % 40 : rng() % 14, klen = jlen == 0 ? 0 : rng() % (jlen + 1);
        Digits j = random_magnitude(rng, jlen), k = random_magnitude(rng, klen);
        if (round % 4 == 0) {
            std::fill(j.begin(), j.end(), 0xffff);
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << " jlen " << jlen << " klen " << klen);
        Out want(jlen + 1), got(jlen + 1);
        size_t want_len = add_by_digits(want.d.data(), j.data(), jlen, k.data(), klen);
        ASSERT_EQ(mpn_add(got.d.data(), j.data(), jlen, k.data(), klen), want_len);
        ASSERT_EQ(got.first(want_len), want.first(want_len));
        ASSERT_TRUE(got.guards_intact());
        Out inpl(jlen + 1);
        std::copy(j.begin(), j.end(), inpl.d.begin());
        ASSERT_EQ(mpn_add(inpl.d.data(), inpl.d.data(), jlen, k.data(), klen), want_len);
        ASSERT_EQ(inpl.first(want_len), want.first(want_len));

        if (jlen == 0) {
            continue;
        }
        if (klen > 0) {
            Out mwant(jlen + klen), mgot(jlen + klen, 0);
            size_t mlen = mul_by_digits(mwant.d.data(), j.data(), jlen, k.data(), klen);
            ASSERT_EQ(mpn_mul(mgot.d.data(), j.data(), jlen, k.data(), klen), mlen);
            ASSERT_EQ(mgot.first(jlen + klen), mwant.first(jlen + klen));
            ASSERT_TRUE(mgot.guards_intact());
        }
        size_t n = rng() % (16 * jlen + 20);
        if (round % 3 == 0) {
            n = 16 * (rng() % (jlen + 1));
        }
        Out swant(jlen), sgot(jlen - std::min(jlen, n / 16));
        size_t slen = shr_by_digits(swant.d.data(), j.data(), jlen, n);
        ASSERT_EQ(mpn_shr(sgot.d.data(), j.data(), jlen, n), slen);
        ASSERT_EQ(sgot.first(slen), swant.first(slen));
        ASSERT_TRUE(sgot.guards_intact());
        Digits same = j;
        ASSERT_EQ(mpn_shr(same.data(), same.data(), jlen, n), slen);
        ASSERT_EQ(Digits(same.begin(), same.begin() + static_cast<long>(slen)), swant.first(slen));
    }
}

TEST(MpzKernel, ShiftsMoveWholeDigitsAndCarryBits) {
    // By a multiple of 16: digits move up unchanged, zeros below; in place.
    Digits d = {0x1234, 0xabcd, 0, 0, 0};
    EXPECT_EQ(mpn_shl(d.data(), d.data(), 2, 48), 5u);
    EXPECT_EQ(d, (Digits{0, 0, 0, 0x1234, 0xabcd}));
    Digits top = {0x8000, 0x5a5a};
    EXPECT_EQ(mpn_shl(top.data(), top.data(), 1, 1), 2u);
    EXPECT_EQ(top, (Digits{0x0000, 0x0001}));
    // Right by all the digits' bits or more gives length 0 and writes nothing.
    Digits j = {0xffff, 0xffff}, out = {0x5a5a, 0x5a5a};
    EXPECT_EQ(mpn_shr(out.data(), j.data(), 2, 32), 0u);
    EXPECT_EQ(mpn_shr(out.data(), j.data(), 2, 0xffffffffu), 0u);
    EXPECT_EQ(out, (Digits{0x5a5a, 0x5a5a}));
    EXPECT_EQ(mpn_shr(out.data(), j.data(), 2, 31), 1u);
    EXPECT_EQ(out[0], 1);
}

TEST(MpzKernel, LengthBoundaries) {
    Digits j = {0x0001, 0x0002}, out(4, 0x5a5a);
    // Two's-complement operands: a zero second operand, and a negative shorter one extended with
    // 0xffff digits: -0x2_0001 & -1 is -0x2_0001.
    EXPECT_EQ(mpn_and_neg(out.data(), j.data(), 2, nullptr, 0, 0, 0, 0), 0u);
    Digits one = {1};
    EXPECT_EQ(mpn_and_neg(out.data(), j.data(), 2, one.data(), 1, 1, 1, 1), 2u);
    EXPECT_EQ(out[0], 0x0001);
    EXPECT_EQ(out[1], 0x0002);
    EXPECT_EQ(mpn_xor_neg(out.data(), j.data(), 2, j.data(), 2, 0, 0, 0), 0u);  // -x ^ -x
    // Multiply-and-add on an empty magnitude; subtraction of equals; addition of nothing.
    Digits e(2, 0x5a5a);
    EXPECT_EQ(mpn_mul_dig_add_dig(e.data(), 0, 10, 0), 0u);
    EXPECT_EQ(mpn_mul_dig_add_dig(e.data(), 0, 10, 7), 1u);
    EXPECT_EQ(e[0], 7);
    EXPECT_EQ(mpn_sub(out.data(), j.data(), 2, j.data(), 2), 0u);
    EXPECT_EQ(mpn_add(out.data(), j.data(), 2, nullptr, 0), 2u);
    EXPECT_EQ(out.front(), 1);
    // Lengths alone decide; the digits are never read.
    EXPECT_EQ(mpn_cmp(nullptr, 2, nullptr, 3), -1);
    EXPECT_EQ(mpn_cmp(nullptr, 3, nullptr, 2), 1);
    Digits z = {0, 0, 7, 0, 0};
    EXPECT_EQ(mpn_remove_trailing_zeros(z.data(), z.data() + 5), 3u);
    EXPECT_EQ(mpn_remove_trailing_zeros(z.data(), z.data() + 2), 0u);
}

}  // namespace
