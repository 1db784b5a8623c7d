// Signed integers of any size over the digit kernels. Digits live on the collected heap; a record
// grows to exactly what an operation needs and never shrinks.
#include "py/mpz.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/korinport.h"
#include "py/malloc.h"
#include "py/mpzkernel.h"
#include "py/runtime.h"

// Conditions the int type excludes before calling (a fixed record grown, a zero divisor, a base
// out of range): reaching one is a programming error, and the firmware stops.
#define MPZ_ASSERT(cond) KO_ASSERT_OR_FAIL("mpz", cond)

// A digit count a + b; a sum that wraps becomes a count no record may have.
static size_t dig_count_add(size_t a, size_t b) {
    size_t sum;
    return __builtin_add_overflow(a, b, &sum) ? SIZE_MAX : sum;
}

[[gnu::noinline]] static void mpz_grow_dig(mpz_t *z, size_t need) {
    MPZ_ASSERT(!z->fixed_dig);
    if (need > MPZ_DIG_MAX) {
        m_malloc_fail(m_array_bytes(sizeof(mpz_dig_t), need));
    }
    z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, need);
    z->alloc = need;
}

// The int type hands most destinations over with their room already made, so the test is inline.
static inline void mpz_need_dig(mpz_t *z, size_t need) {
    need = mpz_room_for(need);
    if (z->dig == nullptr || z->alloc < need) [[unlikely]] {
        mpz_grow_dig(z, need);
    }
}

static mpz_t *mpz_clone(const mpz_t *src) {
    MPZ_ASSERT(src->alloc != 0);
    mpz_t *z = m_new(mpz_t, 1);
    z->neg = src->neg;
    z->fixed_dig = 0;
    z->alloc = src->alloc;
    z->len = src->len;
    z->dig = m_new(mpz_dig_t, src->alloc);
    std::memcpy(z->dig, src->dig, src->alloc * sizeof(mpz_dig_t));
    return z;
}

static void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        m_del(mpz_dig_t, z->dig, z->alloc);
        m_del(mpz_t, z, 1);
    }
}

bool mpz_stack_has_room(size_t bytes) {
    return ko_cstack_usage() + bytes < KO_STATE_THREAD(stack_limit);
}

// ---- Set-up and setting ---------------------------------------------------------------------

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, ko_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, ko_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        m_del(mpz_dig_t, z->dig, z->alloc);
    }
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    mpz_need_dig(dest, src->len);
    dest->neg = src->neg;
    dest->len = src->len;
    if (dest != src) {
        std::memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
}

// Writes a nonzero 64-bit magnitude; room for its digits is ensured.
static void mpz_set_magnitude(mpz_t *z, unsigned long long mag) {
    const uint32_t lo = static_cast<uint32_t>(mag);
    const uint32_t hi = static_cast<uint32_t>(mag >> 32);
    mpz_dig_t *d = z->dig;
    size_t len = 0;
    if (hi != 0) {
        d[0] = static_cast<mpz_dig_t>(lo);
        d[1] = static_cast<mpz_dig_t>(lo >> MPZ_DIG_SIZE);
        d[2] = static_cast<mpz_dig_t>(hi);
        len = 3;
        if ((hi >> MPZ_DIG_SIZE) != 0) {
            d[3] = static_cast<mpz_dig_t>(hi >> MPZ_DIG_SIZE);
            len = 4;
        }
    } else if (lo != 0) {
        d[0] = static_cast<mpz_dig_t>(lo);
        len = 1;
        if ((lo >> MPZ_DIG_SIZE) != 0) {
            d[1] = static_cast<mpz_dig_t>(lo >> MPZ_DIG_SIZE);
            len = 2;
        }
    }
    z->len = len;
}

void mpz_set_from_int(mpz_t *z, ko_int_t val) {
    if (val == 0) {
        z->neg = 0;
        z->len = 0;
        return;
    }
    mpz_need_dig(z, 2);
    z->neg = val < 0;
    // Unsigned negation, so that -2^31 works too.
    ko_uint_t mag = val < 0 ? 0u - static_cast<ko_uint_t>(val) : static_cast<ko_uint_t>(val);
    mpz_set_magnitude(z, mag);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    mpz_need_dig(z, MPZ_LL_DIGITS);
    unsigned long long mag = static_cast<unsigned long long>(val);
    z->neg = is_signed && val < 0;
    if (z->neg) {
        mag = 0ull - mag;
    }
    mpz_set_magnitude(z, mag);
}

void mpz_set_from_float(mpz_t *z, ko_float_t src) {
    const uint32_t bits = std::bit_cast<uint32_t>(src);
    const unsigned int exp_field = (bits >> 23) & 0xff;
    const int adj_exp = static_cast<int>(exp_field) - 127;
    if (exp_field == 0 || exp_field == 0xff || adj_exp < 0) {
        // Zero, subnormals, magnitudes below 1, infinities and NaN.
        z->neg = 0;
        z->len = 0;
        return;
    }
    z->neg = bits >> 31;
    mpz_dbl_dig_t frc = (bits & 0x7fffff) | 0x800000;
    const size_t dig_cnt = static_cast<size_t>(adj_exp + MPZ_DIG_SIZE) / MPZ_DIG_SIZE;
    mpz_need_dig(z, dig_cnt);
    z->len = dig_cnt;
    size_t dig_ind = 0;
    if (adj_exp <= 22) {
        frc >>= 23 - adj_exp;
    } else {
        const unsigned int shift = static_cast<unsigned int>(adj_exp - 23);
        dig_ind = shift / MPZ_DIG_SIZE;
        std::memset(z->dig, 0, dig_ind * sizeof(mpz_dig_t));
        const unsigned int shft = shift % MPZ_DIG_SIZE;
        if (shft > 0) {
            z->dig[dig_ind++] = static_cast<mpz_dig_t>((frc << shft) & MPZ_DIG_MASK);
            frc >>= MPZ_DIG_SIZE - shft;
        }
    }
    for (; dig_ind < dig_cnt; ++dig_ind) {
        z->dig[dig_ind] = static_cast<mpz_dig_t>(frc & MPZ_DIG_MASK);
        frc >>= MPZ_DIG_SIZE;
    }
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    MPZ_ASSERT(base >= 2 && base <= 36);
    // Eight bits a character is more than any base up to 36 needs.
    mpz_need_dig(z, len / 2 + 1);
    z->len = 0;
    // Characters are gathered while base^n fits a digit, and enter the value n at a time.
    mpz_dbl_dig_t mul = 1;
    mpz_dbl_dig_t add = 0;
    size_t used = 0;
    for (; used < len; ++used) {
        unsigned char c = static_cast<unsigned char>(str[used]);
        unsigned int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'Z') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 10;
        } else {
            break;
        }
        if (v >= base) {
            break;
        }
        if (mul * base > MPZ_DIG_MASK) {
            z->len = mpn_mul_dig_add_dig(z->dig, z->len, static_cast<mpz_dig_t>(mul), static_cast<mpz_dig_t>(add));
            mul = 1;
            add = 0;
        }
        mul *= base;
        add = add * base + v;
    }
    if (mul > 1) {
        z->len = mpn_mul_dig_add_dig(z->dig, z->len, static_cast<mpz_dig_t>(mul), static_cast<mpz_dig_t>(add));
    }
    // Digits that are all zeros (or none) still give a zero without a sign.
    z->neg = neg && z->len != 0;
    return used;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    mpz_need_dig(z, len / 2 + (len & 1));
    z->neg = 0;
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        // The least significant byte first.
        uint8_t b = big_endian ? buf[len - 1 - i] : buf[i];
        if ((i & 1) == 0) {
            z->dig[n++] = b;
        } else {
            z->dig[n - 1] = static_cast<mpz_dig_t>(z->dig[n - 1] | (b << 8));
        }
    }
    z->len = mpn_remove_trailing_zeros(z->dig, z->dig + n);
}

// ---- Comparison and unary operations --------------------------------------------------------

int mpz_cmp(const mpz_t *z1, const mpz_t *z2) {
    int cmp = static_cast<int>(z2->neg) - static_cast<int>(z1->neg);
    if (cmp != 0) {
        return cmp;
    }
    cmp = mpn_cmp(z1->dig, z1->len, z2->dig, z2->len);
    return z1->neg ? -cmp : cmp;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    if (dest != z) {
        mpz_set(dest, z);
    }
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    if (dest != z) {
        mpz_set(dest, z);
    }
    if (dest->len != 0) {
        dest->neg = !dest->neg;
    }
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    if (dest != z) {
        mpz_set(dest, z);
    }
    static const mpz_dig_t one = 1;
    if (dest->len == 0) {
        mpz_need_dig(dest, 1);
        dest->dig[0] = 1;
        dest->len = 1;
        dest->neg = 1;
    } else if (dest->neg) {
        dest->len = mpn_sub(dest->dig, dest->dig, dest->len, &one, 1);
        dest->neg = 0;
    } else {
        mpz_need_dig(dest, dig_count_add(dest->len, 1));
        dest->len = mpn_add(dest->dig, dest->dig, dest->len, &one, 1);
        dest->neg = 1;
    }
}

// ---- Shifts ---------------------------------------------------------------------------------

size_t mpz_shl_need(const mpz_t *lhs, ko_uint_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        return mpz_copy_need(lhs);
    }
    const size_t n_whole = rhs / MPZ_DIG_SIZE + (rhs % MPZ_DIG_SIZE != 0);
    return mpz_room_for(dig_count_add(lhs->len, n_whole));
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, ko_uint_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    mpz_need_dig(dest, mpz_shl_need(lhs, rhs));
    dest->len = mpn_shl(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = lhs->neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, ko_uint_t rhs) {
    MPZ_ASSERT(dest != lhs);
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    mpz_need_dig(dest, mpz_shr_need(lhs));
    dest->len = mpn_shr(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = lhs->neg;
    if (!dest->neg) {
        return;
    }
    // Rounding toward minus infinity: a negative value that lost set bits grows by one.
    const size_t n_whole = std::min<size_t>(rhs / MPZ_DIG_SIZE, lhs->len);
    bool lost_bits = false;
    for (size_t i = 0; i < n_whole && !lost_bits; ++i) {
        lost_bits = lhs->dig[i] != 0;
    }
    if (!lost_bits && n_whole < lhs->len) {
        lost_bits = (lhs->dig[n_whole] & ((1u << (rhs % MPZ_DIG_SIZE)) - 1)) != 0;
    }
    if (lost_bits) {
        static const mpz_dig_t one = 1;
        if (dest->len == 0) {
            dest->dig[0] = 1;
            dest->len = 1;
        } else {
            // The shifted magnitude is below 2^(16 len - 1), so the sum keeps its room.
            dest->len = mpn_add(dest->dig, dest->dig, dest->len, &one, 1);
        }
    }
}

// ---- Addition and subtraction ---------------------------------------------------------------

// A sum of magnitudes has one digit more than the longer operand, a difference none; the longer
// operand is also the one of larger magnitude.
static size_t sum_need(const mpz_t *lhs, const mpz_t *rhs, bool magnitudes_add) {
    const size_t longer = std::max(lhs->len, rhs->len);
    return mpz_room_for(magnitudes_add ? dig_count_add(longer, 1) : longer);
}

size_t mpz_add_need(const mpz_t *lhs, const mpz_t *rhs) {
    return sum_need(lhs, rhs, lhs->neg == rhs->neg);
}

size_t mpz_sub_need(const mpz_t *lhs, const mpz_t *rhs) {
    return sum_need(lhs, rhs, lhs->neg != rhs->neg);
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_need_dig(dest, mpz_add_need(lhs, rhs));
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        std::swap(lhs, rhs);
    }
    if (lhs->neg == rhs->neg) {
        dest->len = mpn_add(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    } else {
        dest->len = mpn_sub(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    dest->neg = dest->len != 0 && lhs->neg;
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_need_dig(dest, mpz_sub_need(lhs, rhs));
    bool swapped = false;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        std::swap(lhs, rhs);
        swapped = true;
    }
    if (lhs->neg != rhs->neg) {
        dest->len = mpn_add(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    } else {
        dest->len = mpn_sub(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    dest->neg = dest->len != 0 && (lhs->neg != swapped);
}

// ---- Bitwise operations ---------------------------------------------------------------------

// Puts the operand with more digits first and makes room in dest (one digit more with a negative
// operand).
size_t mpz_bitwise_need(const mpz_t *lhs, const mpz_t *rhs) {
    const size_t longer = std::max(lhs->len, rhs->len);
    return mpz_room_for(lhs->neg || rhs->neg ? dig_count_add(longer, 1) : longer);
}

static void bitwise_prepare(mpz_t *dest, const mpz_t **lhs, const mpz_t **rhs) {
    mpz_need_dig(dest, mpz_bitwise_need(*lhs, *rhs));
    if ((*lhs)->len < (*rhs)->len) {
        std::swap(*lhs, *rhs);
    }
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise_prepare(dest, &lhs, &rhs);
    const bool neg = lhs->neg && rhs->neg;
    dest->len = mpn_and_neg(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len, neg, lhs->neg, rhs->neg);
    dest->neg = neg;
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise_prepare(dest, &lhs, &rhs);
    const bool neg = lhs->neg || rhs->neg;
    dest->len = mpn_or_neg(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len, neg, lhs->neg, rhs->neg);
    dest->neg = neg;
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise_prepare(dest, &lhs, &rhs);
    const bool neg = lhs->neg != rhs->neg;
    dest->len = mpn_xor_neg(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len, neg, !lhs->neg, !rhs->neg);
    dest->neg = neg;
}

// ---- Multiplication, power, division --------------------------------------------------------

size_t mpz_mul_need(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        return 0;
    }
    return mpz_room_for(dig_count_add(lhs->len, rhs->len));
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    // The product is built in dest, so an operand that is dest is read from a private copy.
    mpz_t *temp = nullptr;
    if (lhs == dest) {
        lhs = temp = mpz_clone(lhs);
        if (rhs == dest) {
            rhs = lhs;
        }
    } else if (rhs == dest) {
        rhs = temp = mpz_clone(rhs);
    }
    const size_t need = dig_count_add(lhs->len, rhs->len);
    mpz_need_dig(dest, need);
    size_t scratch_len = mpn_mul_scratch(lhs->len, rhs->len);
    if (scratch_len != 0) {
        mpz_dig_t *scratch = m_new(mpz_dig_t, scratch_len);
        dest->len = mpn_mul_big(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len, scratch);
        m_del(mpz_dig_t, scratch, scratch_len);
    } else {
        std::memset(dest->dig, 0, need * sizeof(mpz_dig_t));
        dest->len = mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    dest->neg = lhs->neg != rhs->neg;
    mpz_free(temp);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0 || rhs->neg) {
        mpz_set_from_int(dest, 0);
        return;
    }
    mpz_t *x = mpz_clone(lhs);
    mpz_t *n = mpz_clone(rhs);
    mpz_set_from_int(dest, 1);
    // Right to left over the exponent's bits; the last squaring is skipped.
    for (;;) {
        if (n->dig[0] & 1) {
            mpz_mul_inpl(dest, dest, x);
        }
        n->len = mpn_shr(n->dig, n->dig, n->len, 1);
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
    }
    mpz_free(x);
    mpz_free(n);
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    MPZ_ASSERT(rhs->len != 0);
    MPZ_ASSERT(dest_quo != dest_rem && dest_quo != lhs && dest_quo != rhs && dest_rem != lhs && dest_rem != rhs);
    mpz_dig_t *quo_dig = nullptr;
    size_t quo_len = 0;
    if (dest_quo != nullptr) {
        const size_t room = dig_count_add(lhs->len, 1);
        mpz_need_dig(dest_quo, mpz_divmod_quo_need(lhs));
        std::memset(dest_quo->dig, 0, room * sizeof(mpz_dig_t));
        dest_quo->neg = 0;
        quo_dig = dest_quo->dig;
    }
    // The remainder array needs one digit more than the numerator for the division.
    mpz_need_dig(dest_rem, mpz_divmod_quo_need(lhs));
    if (dest_quo != nullptr) {
        mpz_set(dest_rem, lhs);
        mpn_div(dest_rem->dig, &dest_rem->len, rhs->dig, rhs->len, quo_dig, &quo_len);
        dest_quo->len = quo_len;
    } else {
        dest_rem->len = mpn_rem(dest_rem->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    dest_rem->neg = dest_rem->len != 0 && lhs->neg;
    if (lhs->neg != rhs->neg) {
        // Truncation became floor: one less in the quotient, the divisor added to the remainder.
        if (dest_quo != nullptr) {
            dest_quo->neg = dest_quo->len != 0;
        }
        if (dest_rem->len != 0) {
            if (dest_quo != nullptr) {
                mpz_dig_t minus_one_dig[2];
                mpz_t minus_one;
                mpz_init_fixed_from_int(&minus_one, minus_one_dig, 2, -1);
                mpz_add_inpl(dest_quo, dest_quo, &minus_one);
            }
            mpz_add_inpl(dest_rem, dest_rem, rhs);
        }
    }
}

// ---- Conversions out ------------------------------------------------------------------------

ko_int_t mpz_hash(const mpz_t *z) {
    ko_uint_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (z->neg) {
        val = 0u - val;
    }
    return static_cast<ko_int_t>(val);
}

bool mpz_as_int_checked(const mpz_t *z, ko_int_t *value) {
    // A normalised magnitude of three digits or more is at least 2^32.
    if (z->len > 2) {
        return false;
    }
    ko_uint_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        if (val > 0x7fff) {
            return false;
        }
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = z->neg ? -static_cast<ko_int_t>(val) : static_cast<ko_int_t>(val);
    return true;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    const bool neg = z->neg;
    const uint8_t sign_byte = neg ? 0xff : 0x00;
    bool fits = true;
    size_t written = 0;
    unsigned int carry = 1;
    for (size_t i = 0; i < z->len; ++i) {
        mpz_dig_t d = z->dig[i];
        for (int half = 0; half < 2; ++half, d = static_cast<mpz_dig_t>(d >> 8)) {
            unsigned int b = d & 0xff;
            if (neg) {
                b = (~b & 0xff) + carry;
                carry = b >> 8;
                b &= 0xff;
            }
            if (written < len) {
                buf[big_endian ? len - 1 - written : written] = static_cast<uint8_t>(b);
                ++written;
            } else if (b != sign_byte) {
                fits = false;
            }
        }
    }
    if (written < len) {
        uint8_t *fill = big_endian ? buf : buf + written;
        std::memset(fill, sign_byte, len - written);
    }
    if (neg && !as_signed) {
        // A negative value has no unsigned form.
        return false;
    }
    if (as_signed) {
        if (len == 0) {
            // Nothing holds a sign: only zero fits.
            return fits && !neg;
        }
        const uint8_t top = big_endian ? buf[0] : buf[len - 1];
        if ((top >> 7) != static_cast<uint8_t>(neg)) {
            fits = false;
        }
    }
    return fits;
}

ko_float_t mpz_as_float(const mpz_t *z) {
    ko_float_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        val = val * 65536.0f + static_cast<ko_float_t>(z->dig[i]);
    }
    return z->neg ? -val : val;
}

// (hi * 2^32 + lo) / d with its remainder in *rem, for hi < d, so the quotient fits a word.
static inline uint32_t word_divide(uint32_t hi, uint32_t lo, uint32_t d, uint32_t *rem) {
#if defined(__i386__) || defined(__x86_64__)
    // The machine's own division of two words by one; the compiler would call a routine for it.
    uint32_t q;
    __asm__("divl %4" : "=a"(q), "=d"(*rem) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    return q;
#else
    const uint64_t n = static_cast<uint64_t>(hi) << 32 | lo;
    *rem = static_cast<uint32_t>(n % d);
    return static_cast<uint32_t>(n / d);
#endif
}

// The divisions of one pass over the number in words: a division waits for the remainder before
// it, so several interleaved ones keep the divider busy.
constexpr unsigned int PASS_DIVISIONS = 4;

// Writes the digits of the magnitude backwards (least significant first) from s, with comma
// between groups; returns one past the last character written.
static char *mpz_digits_reversed(const mpz_t *z, unsigned int base, char base_char, char comma, char *s) {
    const unsigned int group = base == 10 ? 3 : 4;
    unsigned int in_group = 0;
    auto put = [&](unsigned int r) {
        if (comma != 0 && in_group == group) {
            *s++ = comma;
            in_group = 0;
        }
        *s++ = static_cast<char>(r < 10 ? '0' + r : base_char + (r - 10));
        ++in_group;
    };

    if (std::has_single_bit(base)) {
        // A power of two: each character is a run of bits, read straight from the digits.
        const unsigned int bits = static_cast<unsigned int>(std::countr_zero(base));
        const size_t num_bits = mpz_num_bits(z);
        for (size_t pos = 0; pos < num_bits; pos += bits) {
            const size_t i = pos / MPZ_DIG_SIZE;
            mpz_dbl_dig_t w = z->dig[i];
            if (i + 1 < z->len) {
                w |= static_cast<mpz_dbl_dig_t>(z->dig[i + 1]) << MPZ_DIG_SIZE;
            }
            put((w >> (pos % MPZ_DIG_SIZE)) & (base - 1));
        }
        return s;
    }

    // Otherwise divide a scratch copy of the magnitude, in words of two digits, by the largest
    // power of the base that fits a word, and give out that many characters from each remainder:
    // a pass over the number per PASS_DIVISIONS words of characters instead of per character.
    uint32_t chunk = base;
    unsigned int chunk_chars = 1;
    while (chunk <= UINT32_MAX / base) {
        chunk *= base;
        ++chunk_chars;
    }
    // The characters of one remainder, all of them while more of the number is left to come.
    auto put_chunk = [&](uint32_t r, bool more) {
        for (unsigned int c = 0; c < chunk_chars && (more || r != 0); ++c) {
            put(r % base);
            r /= base;
        }
    };
    const size_t n_words = (z->len + 1) / 2;
    uint32_t *scratch = m_new(uint32_t, n_words);
    for (size_t i = 0; i < n_words; ++i) {
        uint32_t hi = 2 * i + 1 < z->len ? z->dig[2 * i + 1] : 0;
        scratch[i] = hi << MPZ_DIG_SIZE | z->dig[2 * i];
    }
    size_t len = n_words;
    while (len != 0) {
        // Each division of the pass takes the word the one before has just made.
        uint32_t r[PASS_DIVISIONS] = {};
        for (size_t i = len; i-- > 0;) {
            uint32_t w = scratch[i];
            for (unsigned int k = 0; k < PASS_DIVISIONS; ++k) {
                w = word_divide(r[k], w, chunk, &r[k]);
            }
            scratch[i] = w;
        }
        // Each division takes less than a word off the number, so a pass ends at most that many
        // top words.
        for (unsigned int k = 0; k < PASS_DIVISIONS; ++k) {
            len -= len != 0 && scratch[len - 1] == 0;
        }
        for (unsigned int k = 0; k < PASS_DIVISIONS; ++k) {
            bool more = len != 0;
            for (unsigned int j = k + 1; j < PASS_DIVISIONS; ++j) {
                more = more || r[j] != 0;
            }
            put_chunk(r[k], more);
        }
    }
    m_del(uint32_t, scratch, n_words);
    return s;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str) {
    MPZ_ASSERT(str != nullptr && base >= 2 && base <= 36);
    char *s = str;
    if (z->len == 0) {
        if (prefix != nullptr) {
            while (*prefix != '\0') {
                *s++ = *prefix++;
            }
        }
        *s++ = '0';
        *s = '\0';
        return static_cast<size_t>(s - str);
    }
    s = mpz_digits_reversed(z, base, base_char, comma, s);
    if (prefix != nullptr) {
        for (size_t i = std::strlen(prefix); i-- > 0;) {
            *s++ = prefix[i];
        }
    }
    if (z->neg) {
        *s++ = '-';
    }
    std::reverse(str, s);
    *s = '\0';
    return static_cast<size_t>(s - str);
}
