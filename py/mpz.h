// Signed integers of any size: a sign and a magnitude of 16-bit digits, least significant first.
// The int type wraps one record per big-int object; every operation writes a destination record.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "py/obj.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK (0xffffu)
#define MPZ_DIG_TOP (0x8000u)

// The most digits a record may hold. Bit counts (16 a digit) and the text sizes derived from them
// then stay far from wrapping size_t; a larger need fails like an allocation the heap cannot hold.
#define MPZ_DIG_MAX (SIZE_MAX / 32)

struct mpz_t {
    size_t neg : 1;        // the value is negative
    size_t fixed_dig : 1;  // dig belongs to the caller: never grown or freed here
    size_t alloc : 30;     // digits the array holds
    size_t len;            // digits in use; the top one is nonzero, zero is length 0
    mpz_dig_t *dig;        // null until a digit is needed
};
static_assert(sizeof(mpz_t) == 12, "sign, flag and allocation share one word");

void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, ko_int_t val);
// Over the caller's array of alloc digits (at least 2 for a nonzero value); an operand only.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, ko_int_t val);
void mpz_deinit(mpz_t *z);

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, ko_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// Truncates toward zero; infinities and NaN give 0 (callers raise for those first).
void mpz_set_from_float(mpz_t *z, ko_float_t src);
// Reads base-`base` digits (base at most 36, letters of either case) from the start of str and
// stops at the first other byte, "_" included. Returns the number of characters used.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// The unsigned value of len bytes.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

int mpz_cmp(const mpz_t *z1, const mpz_t *z2);

// The digits each operation asks for in a fresh dest, so that a caller can hand it an array of
// exactly that size up front (2 at least; 0 where the operation may need no array at all).
inline size_t mpz_room_for(size_t need) {
    return need < 2 ? 2 : need;
}
size_t mpz_add_need(const mpz_t *lhs, const mpz_t *rhs);
size_t mpz_sub_need(const mpz_t *lhs, const mpz_t *rhs);
size_t mpz_bitwise_need(const mpz_t *lhs, const mpz_t *rhs);
size_t mpz_mul_need(const mpz_t *lhs, const mpz_t *rhs);
size_t mpz_shl_need(const mpz_t *lhs, ko_uint_t rhs);
inline size_t mpz_shr_need(const mpz_t *lhs) {
    return mpz_room_for(lhs->len);
}
inline size_t mpz_copy_need(const mpz_t *src) {
    return mpz_room_for(src->len);
}
// True while a frame of `bytes` more keeps the machine stack within its limit, which leaves the
// margin below it to the calls made from there: large scratch arrays live on the stack only then.
bool mpz_stack_has_room(size_t bytes);

// The quotient of a division; the remainder starts there too and may take the divisor's length
// when floor rounding adds the divisor to it.
inline size_t mpz_divmod_quo_need(const mpz_t *lhs) {
    return mpz_room_for(lhs->len + 1);
}
inline size_t mpz_divmod_rem_need(const mpz_t *lhs, const mpz_t *rhs) {
    return mpz_room_for(lhs->len + 1 > rhs->len ? lhs->len + 1 : rhs->len);
}
#define MPZ_LL_DIGITS (4)

// The magnitude of a value of at most four digits; false for a longer one.
inline bool mpz_as_u64_magnitude(const mpz_t *z, uint64_t *mag) {
    const mpz_dig_t *d = z->dig;
    uint32_t lo = 0;
    uint32_t hi = 0;
    switch (z->len) {
        case 4: hi = static_cast<uint32_t>(d[3]) << MPZ_DIG_SIZE; [[fallthrough]];
        case 3: hi |= d[2]; [[fallthrough]];
        case 2: lo = static_cast<uint32_t>(d[1]) << MPZ_DIG_SIZE; [[fallthrough]];
        case 1: lo |= d[0]; [[fallthrough]];
        case 0: break;
        default: return false;
    }
    *mag = (static_cast<uint64_t>(hi) << 32) | lo;
    return true;
}

// Results go to dest, which may be an operand unless noted.
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, ko_uint_t rhs);
// Rounds toward minus infinity; dest must not be lhs.
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, ko_uint_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Bitwise operations on the infinite two's-complement forms of the values.
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Runs the background callbacks once per digit of rhs.
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// x ** 0 is 1 for every x; a negative exponent gives 0.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor division: the quotient rounds toward minus infinity and a nonzero remainder takes the
// divisor's sign. rhs must be nonzero; the destinations are two records other than the operands.
// A null dest_quo asks for the remainder alone.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);

// The low 32 bits of the magnitude, negated when the value is negative.
ko_int_t mpz_hash(const mpz_t *z);
// True, with the value stored, when the magnitude is at most 0x7fffffff.
bool mpz_as_int_checked(const mpz_t *z, ko_int_t *value);
// The two's-complement value in len bytes; true when it fits, signed when as_signed (a negative
// value fits only a signed field, and never zero bytes).
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
ko_float_t mpz_as_float(const mpz_t *z);
// Writes "-", the prefix and the digits in base 2 to 36 (letters from base_char), with comma
// between groups of 3 (base 10) or 4 digits when nonzero, then a NUL. Returns the length. The
// buffer must hold the text; the int type sizes it from mpz_max_num_bits.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str);

inline bool mpz_is_zero(const mpz_t *z) {
    return z->len == 0;
}
inline bool mpz_is_neg(const mpz_t *z) {
    return z->neg != 0;
}
inline size_t mpz_max_num_bits(const mpz_t *z) {
    return MPZ_DIG_SIZE * z->len;
}
inline size_t mpz_num_bits(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return MPZ_DIG_SIZE * z->len - static_cast<size_t>(std::countl_zero(z->dig[z->len - 1]));
}
