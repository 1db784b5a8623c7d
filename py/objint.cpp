// The int type: small and big ints, their makers, conversions, text, bytes and arithmetic.
#include "py/objint.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "py/argcheck.h"
#include "py/gc_inline.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/objcomplex.h"
#include "py/objtype.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstaticmethod.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vstr.h"

// ---- Makers ---------------------------------------------------------------------------------

ko_obj_int_t *ko_obj_int_new_mpz(void) {
    ko_obj_int_t *o = ko_obj_malloc(ko_obj_int_t, &ko_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// The record fills one block exactly, so digits placed right after it take the same blocks as a
// separate array of theirs, in one allocation instead of two.
static_assert(sizeof(ko_obj_int_t) == BYTES_PER_BLOCK, "an int object is one block");
// Arrays past this size still come apart from the object, so that the largest values need no
// longer free runs than before.
#define INT_INLINE_DIGITS_MAX (256)

// A new int object holding zero whose record already has the array of exactly `need` digits
// that the operation about to write it asks for, so the operation allocates nothing more. An
// int object is written once and never grown, so its array is never reallocated or freed.
static ko_obj_int_t *int_new_with_room(size_t need) {
    if (need == 0 || need > INT_INLINE_DIGITS_MAX) {
        return ko_obj_int_new_mpz();
    }
    ko_obj_int_t *o = static_cast<ko_obj_int_t *>(
        ko_obj_malloc_helper(sizeof(ko_obj_int_t) + need * sizeof(mpz_dig_t), &ko_type_int));
    mpz_init_zero(&o->mpz);
    o->mpz.alloc = need;
    o->mpz.dig = reinterpret_cast<mpz_dig_t *>(o + 1);
    return o;
}

ko_obj_t ko_obj_new_int(ko_int_t value) {
    if (KO_SMALL_INT_FITS(value)) {
        return ko_obj_new_small_int(value);
    }
    return ko_obj_new_int_from_ll(value);
}

ko_obj_t ko_obj_new_int_from_uint(ko_uint_t value) {
    if ((value & ~KO_SMALL_INT_POSITIVE_MASK) == 0) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(value));
    }
    return ko_obj_new_int_from_ull(value);
}

// An int object of the given sign and magnitude of `len` digits (at most four) whose inline array
// has `need` digits (the room the operation making it asks for, 2 to 8), written without the
// record layers: the record a general operation would leave. A magnitude past 32 bits only comes
// with room for the digits it fills.
static inline ko_obj_t int_new_words(uint32_t neg, uint64_t mag, size_t len, size_t need) {
    ko_obj_int_t *o = static_cast<ko_obj_int_t *>(
        ko_obj_malloc_pair_inline(sizeof(ko_obj_int_t) + need * sizeof(mpz_dig_t), &ko_type_int));
    mpz_dig_t *dig = reinterpret_cast<mpz_dig_t *>(o + 1);
    // The chunk holds at least eight bytes of digits, and any digit past the room is zero in mag,
    // as it already is in the fresh chunk.
    static_assert(sizeof(ko_obj_int_t) + sizeof(uint64_t) <= 2 * BYTES_PER_BLOCK, "four digits fit the chunk");
    std::memcpy(dig, &mag, sizeof mag);
    o->mpz.neg = neg;
    o->mpz.fixed_dig = 0;
    o->mpz.alloc = need;
    o->mpz.len = len;
    o->mpz.dig = dig;
    return KO_OBJ_FROM_PTR(o);
}

// An int object of `len` digits (at most four) given as two magnitude words, with an inline
// array of `room` digits, as int_new_words writes it. The words stay 32-bit values and the sign
// and room are packed into the record's first word before the allocation, so that fewer values
// live across it. With kLenFromHi the magnitude is at least 2^30 and the length is taken from hi.
template <bool kLenFromHi>
[[gnu::always_inline]] static inline ko_obj_t int_new_record_words(uint32_t neg, size_t room, size_t len, uint32_t lo,
                                                                   uint32_t hi) {
    // The sign is the low bit of the record's first word, the fixed flag (clear) the next one.
    const uint32_t head = neg | static_cast<uint32_t>(room << 2);
    static_assert(sizeof(uint32_t) == sizeof(size_t), "sign, flag and room are one word");
    ko_obj_int_t *o = static_cast<ko_obj_int_t *>(
        ko_obj_malloc_helper(sizeof(ko_obj_int_t) + room * sizeof(mpz_dig_t), &ko_type_int));
    mpz_dig_t *dig = reinterpret_cast<mpz_dig_t *>(o + 1);
    std::memcpy(dig, &lo, sizeof lo);
    std::memcpy(dig + 2, &hi, sizeof hi);
    std::memcpy(&o->mpz, &head, sizeof head);
    o->mpz.len = kLenFromHi ? 2 + static_cast<size_t>(hi != 0) + static_cast<size_t>(hi > MPZ_DIG_MASK) : len;
    o->mpz.dig = dig;
    return KO_OBJ_FROM_PTR(o);
}

static inline ko_obj_t int_new_head_words(uint32_t neg, size_t room, uint32_t lo, uint32_t hi) {
    return int_new_record_words<true>(neg, room, 0, lo, hi);
}

// The digits of a magnitude of at least 2^30 and below 2^64.
static inline size_t int_words_len(uint64_t mag) {
    const uint32_t hi = static_cast<uint32_t>(mag >> 32);
    return 2 + static_cast<size_t>(hi != 0) + static_cast<size_t>(hi > MPZ_DIG_MASK);
}

static inline ko_obj_t int_new_inline_magnitude(bool neg, uint64_t mag, size_t need) {
    const uint32_t lo = static_cast<uint32_t>(mag);
    const uint32_t hi = static_cast<uint32_t>(mag >> 32);
    const size_t len = hi != 0 ? 3 + static_cast<size_t>(hi > MPZ_DIG_MASK) : lo > MPZ_DIG_MASK ? 2 : lo != 0;
    return int_new_words(neg && len != 0, mag, len, need);
}

ko_obj_t ko_obj_new_int_from_ll(long long val) {
    const uint64_t mag = static_cast<uint64_t>(val);
    return int_new_inline_magnitude(val < 0, val < 0 ? 0 - mag : mag, MPZ_LL_DIGITS);
}

[[gnu::regparm(2)]] ko_obj_t ko_obj_int_small_product(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    const ko_int_t l = ko_obj_small_int_value(lhs_in);
    const ko_int_t r = ko_obj_small_int_value(rhs_in);
    const uint32_t neg = static_cast<uint32_t>(l ^ r) >> 31;
    const uint64_t mag = static_cast<uint64_t>(l < 0 ? 0u - static_cast<uint32_t>(l) : static_cast<uint32_t>(l)) *
                         (r < 0 ? 0u - static_cast<uint32_t>(r) : static_cast<uint32_t>(r));
    if (mag <= KO_SMALL_INT_POSITIVE_MASK + static_cast<uint64_t>(neg)) {
        const ko_int_t v = static_cast<ko_int_t>(mag);
        return ko_obj_new_small_int(neg ? -v : v);
    }
    // Past the small range the magnitude is at least 2^30; zero has no sign.
    return int_new_words(neg, mag, int_words_len(mag), MPZ_LL_DIGITS);
}

ko_obj_t ko_obj_new_int_from_ull(unsigned long long val) {
    return int_new_inline_magnitude(false, val, MPZ_LL_DIGITS);
}

ko_fp_as_int_class_t ko_classify_fp_as_int(ko_float_t val) {
    uint32_t bits = std::bit_cast<uint32_t>(val);
    // Below 2^30 in magnitude (biased exponent at most 156), negative zero, or exactly -2^30.
    if ((bits & 0x7f800000u) <= 0x4e000000u || bits == 0xce800000u) {
        return KO_FP_CLASS_FIT_SMALLINT;
    }
    return KO_FP_CLASS_FIT_LONGINT;
}

ko_obj_t ko_obj_new_int_from_float(ko_float_t val) {
    uint32_t bits = std::bit_cast<uint32_t>(val);
    if ((bits & 0x7f800000u) == 0x7f800000u) {
        if ((bits & 0x007fffffu) == 0) {
            ko_raise_msg_varg(&ko_type_OverflowError, KO_ERROR_TEXT("can't convert %s to int"), "inf");
        }
        ko_raise_ValueError_varg(KO_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (ko_classify_fp_as_int(val) == KO_FP_CLASS_FIT_SMALLINT) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(val));
    }
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, val);
    return KO_OBJ_FROM_PTR(o);
}

static unsigned digit_value(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10u;
    }
    return 36;
}

ko_obj_t ko_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    // The big-integer reader stops at "_", so it is given the digits without them.
    const char *p = *str;
    const char *top = p + len;
    char stack_digits[64];
    char *digits = len <= sizeof(stack_digits) ? stack_digits : m_new(char, len);
    size_t n = 0;
    for (; p < top; ++p) {
        if (*p == '_') {
            continue;
        }
        if (digit_value(static_cast<uint8_t>(*p)) >= base) {
            break;
        }
        digits[n++] = *p;
    }
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_str(&o->mpz, digits, n, neg, base);
    if (digits != stack_digits) {
        m_del(char, digits, len);
    }
    *str = p;
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    ko_obj_int_t *o = ko_obj_int_new_mpz();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return KO_OBJ_FROM_PTR(o);
}

// ---- Conversions ----------------------------------------------------------------------------

static const mpz_t *int_mpz(ko_const_obj_t o) {
    return &static_cast<const ko_obj_int_t *>(o)->mpz;
}

// The magnitude of a record of at most four digits as two 32-bit words.
// The digit array of an int object with digits is the start of a heap chunk or lies inside one
// of two blocks or more, so the first four digits can be read whatever the length, and the words
// are masked to it.
static constexpr uint32_t int_short_lo_mask[5] = {0, 0xffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
static constexpr uint32_t int_short_hi_mask[5] = {0, 0, 0, 0xffffu, 0xffffffffu};
static_assert(BYTES_PER_BLOCK >= 4 * sizeof(mpz_dig_t), "four digits lie inside any chunk");
static inline void int_short_words(const mpz_t *z, uint32_t *lo, uint32_t *hi) {
    static const mpz_dig_t no_digits[4] = {};
    const size_t n = z->len;
    assert(n <= 4);
    // Zero may have no array at all.
    const mpz_dig_t *d = n != 0 ? z->dig : no_digits;
    std::memcpy(lo, d, sizeof *lo);
    std::memcpy(hi, d + 2, sizeof *hi);
    *lo &= int_short_lo_mask[n];
    *hi &= int_short_hi_mask[n];
}

bool ko_obj_int_small_value(ko_const_obj_t o, ko_int_t *value) {
    if (ko_obj_is_small_int(o)) {
        *value = ko_obj_small_int_value(o);
        return true;
    }
    ko_int_t v;
    if (!ko_obj_is_exact_type(o, &ko_type_int) || !mpz_as_int_checked(int_mpz(o), &v) || v < KO_SMALL_INT_MIN ||
        v > KO_SMALL_INT_MAX) {
        return false;
    }
    *value = v;
    return true;
}

bool ko_obj_int_position_value(ko_const_obj_t o, ko_int_t *value) {
    if (ko_obj_int_small_value(o, value)) {
        return true;
    }
    if (!ko_obj_is_exact_type(o, &ko_type_int)) {
        return false;
    }
    *value = -1;
    return true;
}

ko_int_t ko_obj_int_get_checked(ko_const_obj_t self_in) {
    if (ko_obj_is_small_int(self_in)) {
        return ko_obj_small_int_value(self_in);
    }
    const mpz_t *z = int_mpz(self_in);
    ko_int_t value;
    if (mpz_as_int_checked(z, &value)) {
        return value;
    }
    // Every value of 32 bits converts: the magnitude test leaves out the most negative one.
    if (z->neg && z->len == 2 && z->dig[1] == 0x8000 && z->dig[0] == 0) {
        return INT32_MIN;
    }
    ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("overflow converting long int to machine word"));
}

ko_int_t ko_obj_int_get_truncated(ko_const_obj_t self_in) {
    if (ko_obj_is_small_int(self_in)) {
        return ko_obj_small_int_value(self_in);
    }
    return mpz_hash(int_mpz(self_in));
}

ko_float_t ko_obj_int_as_float_impl(ko_obj_t self_in) {
    assert(ko_obj_is_exact_type(self_in, &ko_type_int));
    return mpz_as_float(int_mpz(self_in));
}

int ko_obj_int_sign(ko_obj_t self_in) {
    if (ko_obj_is_small_int(self_in)) {
        ko_int_t v = ko_obj_small_int_value(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = int_mpz(self_in);
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

// ---- Text -----------------------------------------------------------------------------------

// Entry b-1 is floor(log2(b)): a base-b digit carries at least that many bits.
static const uint8_t log_base2_floor[] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

size_t ko_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    assert(base >= 2 && base <= 16);
    size_t digits = num_bits / log_base2_floor[base - 1] + 1;
    size_t separators = comma == 0 ? 0 : (base == 10 ? digits / 3 : digits / 4);
    return digits + separators + (prefix == nullptr ? 0 : std::strlen(prefix)) + 2;
}

static void int_reserve(char **buf, size_t *buf_size, size_t needed) {
    if (*buf_size < needed) {
        *buf = static_cast<char *>(m_malloc(needed));
        *buf_size = needed;
    }
}

char *ko_obj_int_formatted_impl(char **buf, size_t *buf_size, size_t *fmt_size, ko_const_obj_t self_in, int base,
                                const char *prefix, char base_char, char comma) {
    const mpz_t *z = int_mpz(self_in);
    int_reserve(buf, buf_size, ko_int_format_size(mpz_max_num_bits(z), base, prefix, comma));
    *fmt_size = mpz_as_str_inpl(z, static_cast<unsigned>(base), prefix, base_char, comma, *buf);
    return *buf;
}

char *ko_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ko_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    if (!ko_obj_is_small_int(self_in)) {
        return ko_obj_int_formatted_impl(buf, buf_size, fmt_size, self_in, base, prefix, base_char, comma);
    }
    ko_int_t value = ko_obj_small_int_value(self_in);
    uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (base == 10 && prefix == nullptr && comma == 0) {
        // The plain decimal text of str() and print, with the layout of the general loop below:
        // ko_int_format_size(32, 10, nullptr, 0) bytes, the NUL last.
        constexpr size_t needed = 32 / 3 + 1 + 2;
        int_reserve(buf, buf_size, needed);
        char *end = *buf + needed - 1;
        char *p = end;
        *p = '\0';
        do {
            *--p = static_cast<char>('0' + mag % 10);
            mag /= 10;
        } while (mag != 0);
        if (value < 0) {
            *--p = '-';
        }
        *fmt_size = static_cast<size_t>(end - p);
        return p;
    }
    size_t needed = ko_int_format_size(32, base, prefix, comma);
    int_reserve(buf, buf_size, needed);

    // Digits are produced backwards from the end of the needed size.
    char *start = *buf;
    char *end = start + needed - 1;
    char *p = end;
    *p = '\0';
    unsigned ubase = static_cast<unsigned>(base);
    int group = base == 10 ? 3 : 4;
    int since_sep = 0;
    do {
        unsigned d = mag % ubase;
        mag /= ubase;
        *--p = static_cast<char>(d < 10 ? '0' + d : base_char + d - 10);
        if (comma != 0 && mag != 0 && p > start && ++since_sep == group) {
            *--p = comma;
            since_sep = 0;
        }
    } while (mag != 0 && p > start);
    if (prefix != nullptr) {
        size_t plen = std::strlen(prefix);
        if (static_cast<size_t>(p - start) > plen) {
            p -= plen;
            std::memcpy(p, prefix, plen);
        }
    }
    if (value < 0 && p > start) {
        *--p = '-';
    }
    *fmt_size = static_cast<size_t>(end - p);
    return p;
}

void ko_obj_int_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *s = ko_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', '\0');
    ko_print_str(print, s);
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

// ---- Bytes ----------------------------------------------------------------------------------

bool ko_obj_int_to_bytes_impl(ko_obj_t self_in, bool big_endian, size_t len, uint8_t *buf) {
    const mpz_t *z = int_mpz(self_in);
    return mpz_as_bytes(z, big_endian, mpz_is_neg(z), len, buf);
}

[[noreturn]] static void raise_must_fit(size_t nbytes) {
    ko_raise_msg_varg(&ko_type_OverflowError, KO_ERROR_TEXT("value must fit in %d byte(s)"), static_cast<int>(nbytes));
}

void ko_obj_int_buffer_overflow_check(ko_obj_t self_in, size_t nbytes, bool is_signed) {
    // No bytes hold only zero, signed or not; the edge below would need a shift by -1.
    if (nbytes == 0) {
        if (ko_obj_int_sign(self_in) == 0) {
            return;
        }
    } else if (is_signed) {
        ko_obj_t edge = ko_binary_op(KO_BINARY_OP_LSHIFT, ko_obj_new_small_int(1),
                                     ko_obj_new_small_int(static_cast<ko_int_t>(8 * nbytes) - 1));
        if (ko_obj_is_true(ko_binary_op(KO_BINARY_OP_LESS, self_in, edge)) &&
            !ko_obj_is_true(ko_binary_op(KO_BINARY_OP_LESS, self_in, ko_unary_op(KO_UNARY_OP_NEGATIVE, edge)))) {
            return;
        }
    } else if (ko_obj_int_sign(self_in) >= 0) {
        ko_obj_t edge = ko_binary_op(KO_BINARY_OP_LSHIFT, ko_obj_new_small_int(1),
                                     ko_obj_new_small_int(static_cast<ko_int_t>(8 * nbytes)));
        if (ko_obj_is_true(ko_binary_op(KO_BINARY_OP_LESS, self_in, edge))) {
            return;
        }
    }
    raise_must_fit(nbytes);
}

void ko_small_int_buffer_overflow_check(ko_int_t val, size_t nbytes, bool is_signed) {
    if (val == 0) {
        return;
    }
    if (!is_signed && val < 0) {
        raise_must_fit(nbytes);
    }
    if (nbytes >= 4) {
        return;
    }
    if (nbytes > 0) {
        int64_t v = val;
        if (is_signed) {
            int64_t edge = int64_t{1} << (8 * nbytes - 1);
            if (v >= -edge && v < edge) {
                return;
            }
        } else if (v < (int64_t{1} << (8 * nbytes))) {
            return;
        }
    }
    raise_must_fit(nbytes);
}

ko_obj_t ko_obj_int_bit_length_impl(ko_obj_t self_in) {
    return ko_obj_new_small_int(static_cast<ko_int_t>(mpz_num_bits(int_mpz(self_in))));
}

// The int a method works on: an instance of a user class derived from int holds its value in its
// native part (self_in is already an int for every other caller).
static ko_obj_t int_self(ko_obj_t self_in) {
    ko_obj_t native = ko_obj_instance_native(self_in);
    return native != KO_OBJ_NULL ? native : self_in;
}

static ko_obj_t int_bit_length(ko_obj_t self_in) {
    self_in = int_self(self_in);
    if (ko_obj_is_small_int(self_in)) {
        ko_int_t v = ko_obj_small_int_value(self_in);
        uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        return ko_obj_new_small_int(32 - std::countl_zero(mag));
    }
    return ko_obj_int_bit_length_impl(self_in);
}
static KO_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

bool ko_obj_get_number_text(ko_obj_t o, ko_buffer_info_t *bufinfo) {
    if (ko_get_buffer(o, bufinfo, KO_BUFFER_READ)) {
        return true;
    }
    if (ko_obj_is_qstr(o) || (KO_OBJ_TYPE_HAS_SLOT(ko_obj_get_type(o), binary_op) &&
                              KO_OBJ_TYPE_GET_SLOT(ko_obj_get_type(o), binary_op) == ko_obj_str_binary_op)) {
        bufinfo->buf = const_cast<char *>(ko_obj_str_get_data_no_check(o, &bufinfo->len));
        bufinfo->typecode = 'B';
        return true;
    }
    return false;
}

// Whether o is a str (or an instance of a class derived from str) whose text is name's.
static bool text_is(ko_obj_t o, qstr name) {
    if (ko_obj_conversion_runs_python(o)) {
        o = ko_obj_instance_native(o);
    }
    if (ko_obj_is_qstr(o)) {
        return ko_obj_qstr_value(o) == name;
    }
    if (o == KO_OBJ_NULL || !ko_obj_is_exact_type(o, &ko_type_str)) {
        return false;
    }
    size_t len, name_len;
    const char *data = ko_obj_str_get_data_no_check(o, &len);
    const byte *name_data = qstr_data(name, &name_len);
    return len == name_len && std::memcmp(data, name_data, len) == 0;
}

static ko_obj_t int_from_bytes(size_t n_args, const ko_obj_t *args, ko_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bytes, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_byteorder, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR_big)}},
        {KO_QSTR_signed, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t vals[3];
    // The class comes first; it is not needed.
    ko_arg_parse_all(n_args - 1, args + 1, kw_args, 3, allowed_args, vals);
    if (vals[ARG_signed].u_bool) {
        ko_raise_msg_varg(&ko_type_NotImplementedError, KO_ERROR_TEXT("%q=%q"), KO_QSTR_signed, KO_QSTR_True);
    }
    ko_buffer_info_t bufinfo;
    if (!ko_obj_get_number_text(vals[ARG_bytes].u_obj, &bufinfo)) {
        ko_raise_TypeError(KO_ERROR_TEXT("object with buffer protocol required"));
    }
    ko_obj_t order = vals[ARG_byteorder].u_obj;
    bool big_endian;
    if (text_is(order, KO_QSTR_little)) {
        big_endian = false;
    } else if (text_is(order, KO_QSTR_big)) {
        big_endian = true;
    } else {
        ko_arg_error_invalid(KO_QSTR_byteorder);
    }

    const uint8_t *buf = static_cast<const uint8_t *>(bufinfo.buf);
    ko_uint_t value = 0;
    for (size_t i = 0; i < bufinfo.len; ++i) {
        // No byte is added to a word above 0x3fffff, so what stays here is always a small int.
        if (value > 0x3fffff) {
            return ko_obj_int_from_bytes_impl(big_endian, bufinfo.len, buf);
        }
        value = (value << 8) | buf[big_endian ? i : bufinfo.len - 1 - i];
    }
    return ko_obj_new_int_from_uint(value);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
static const ko_obj_static_class_method_t int_from_bytes_obj = {{&ko_type_classmethod},
                                                                KO_OBJ_FROM_PTR(&int_from_bytes_fun_obj)};

static ko_obj_t int_to_bytes(size_t n_args, const ko_obj_t *args, ko_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_length, KO_ARG_INT, {.u_int = 1}},
        {KO_QSTR_byteorder, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR_big)}},
        {KO_QSTR_signed, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t vals[3];
    ko_arg_parse_all(n_args - 1, args + 1, kw_args, 3, allowed_args, vals);
    ko_obj_t self = int_self(args[0]);
    ko_int_t len = vals[ARG_length].u_int;
    if (len < 0) {
        ko_raise_o(ko_obj_new_exception(&ko_type_ValueError));
    }
    bool big_endian = !text_is(vals[ARG_byteorder].u_obj, KO_QSTR_little);
    bool is_signed = vals[ARG_signed].u_bool;
    size_t n = static_cast<size_t>(len);

    vstr_t vstr;
    vstr_init_len(&vstr, n);
    uint8_t *data = reinterpret_cast<uint8_t *>(vstr.buf);
    std::memset(data, 0, n);
    if (!ko_obj_is_small_int(self)) {
        ko_obj_int_buffer_overflow_check(self, n, is_signed);
        ko_obj_int_to_bytes_impl(self, big_endian, n, data);
    } else {
        ko_int_t v = ko_obj_small_int_value(self);
        ko_small_int_buffer_overflow_check(v, n, is_signed);
        if (v < 0) {
            // The bytes beyond the fourth carry the sign.
            std::memset(data, 0xff, n);
        }
        size_t l = n < 4 ? n : 4;
        uint32_t u = static_cast<uint32_t>(v);
        for (size_t i = 0; i < l; ++i) {
            data[big_endian ? n - 1 - i : i] = static_cast<uint8_t>(u >> (8 * i));
        }
    }
    ko_obj_t result = ko_obj_new_str_copy(&ko_type_bytes, data, n);
    vstr_clear(&vstr);
    return result;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

static const ko_rom_map_elem_t int_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_bit_length), KO_ROM_PTR(&int_bit_length_obj)},
    {KO_ROM_QSTR(KO_QSTR_from_bytes), KO_ROM_PTR(&int_from_bytes_obj)},
    {KO_ROM_QSTR(KO_QSTR_to_bytes), KO_ROM_PTR(&int_to_bytes_obj)},
};
static KO_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

// ---- Slots ----------------------------------------------------------------------------------

ko_obj_t ko_obj_int_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type_in;
    ko_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return ko_obj_new_small_int(0);
    }
    if (n_args == 1) {
        ko_obj_t x = args[0];
        ko_obj_t i = ko_unary_op(KO_UNARY_OP_INT_MAYBE, x);
        if (i != KO_OBJ_NULL) {
            return i;
        }
        ko_buffer_info_t bufinfo;
        if (ko_obj_get_number_text(x, &bufinfo)) {
            return ko_parse_num_integer(static_cast<const char *>(bufinfo.buf), bufinfo.len, 10, nullptr);
        }
        ko_obj_t f = ko_obj_cast_to_native_base(x, &ko_type_float);
        if (f != KO_OBJ_NULL) {
            ko_obj_assert_native_inited(f);
            return ko_obj_new_int_from_float(ko_obj_float_get(f));
        }
        ko_raise_TypeError_int_conversion(x);
    }
    ko_obj_t x = args[0];
    if (ko_obj_conversion_runs_python(x)) {
        // An instance of a class derived from str or bytes is read by its text.
        ko_obj_t native = ko_obj_instance_native(x);
        if (native != KO_OBJ_NULL && (ko_obj_is_str(native) || ko_obj_is_exact_type(native, &ko_type_bytes))) {
            x = native;
        }
    }
    const ko_obj_type_t *xt = ko_obj_get_type(x);
    if (xt != &ko_type_str && xt != &ko_type_bytes) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                static_cast<qstr>(xt->name), static_cast<qstr>(KO_QSTR_str));
    }
    size_t len;
    const char *data = ko_obj_str_get_data_no_check(x, &len);
    ko_int_t base = ko_obj_get_int(args[1]);
    return ko_parse_num_integer(data, len, base, nullptr);
}

[[gnu::regparm(1)]] ko_obj_t ko_obj_int_negate(ko_obj_t o_in) {
    const mpz_t *z = int_mpz(o_in);
    const size_t len = z->len;
    // Kept as an int object even where the negation would fit a small int; the digits and their
    // count are the operand's.
    if (len - 1 <= 1) {
        uint32_t lo;
        std::memcpy(&lo, z->dig, sizeof lo);
        return int_new_record_words<false>(z->neg ^ 1u, 2, len, lo & int_short_lo_mask[len], 0);
    }
    if (len <= 4) {
        uint32_t lo;
        uint32_t hi;
        int_short_words(z, &lo, &hi);
        const uint32_t neg = (z->neg ^ 1u) & static_cast<uint32_t>(len != 0);
        return int_new_record_words<false>(neg, mpz_room_for(len), len, lo, hi);
    }
    ko_obj_int_t *o = int_new_with_room(mpz_copy_need(z));
    mpz_neg_inpl(&o->mpz, z);
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_int_unary_op(ko_unary_op_t op, ko_obj_t o_in) {
    switch (op) {
        case KO_UNARY_OP_POSITIVE:
        case KO_UNARY_OP_INT_MAYBE: return o_in;
        case KO_UNARY_OP_NEGATIVE: return ko_obj_int_negate(o_in);
        case KO_UNARY_OP_INVERT: {
            ko_obj_int_t *o = ko_obj_int_new_mpz();
            mpz_not_inpl(&o->mpz, int_mpz(o_in));
            return KO_OBJ_FROM_PTR(o);
        }
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(!mpz_is_zero(int_mpz(o_in)));
        case KO_UNARY_OP_HASH: return ko_obj_new_small_int(mpz_hash(int_mpz(o_in)));
        case KO_UNARY_OP_ABS: {
            if (!mpz_is_neg(int_mpz(o_in))) {
                return o_in;
            }
            ko_obj_int_t *o = int_new_with_room(mpz_copy_need(int_mpz(o_in)));
            mpz_abs_inpl(&o->mpz, int_mpz(o_in));
            return KO_OBJ_FROM_PTR(o);
        }
        default: return KO_OBJ_NULL;
    }
}

static ko_float_t int_as_float(ko_obj_t o) {
    if (ko_obj_is_small_int(o)) {
        return static_cast<ko_float_t>(ko_obj_small_int_value(o));
    }
    return mpz_as_float(int_mpz(o));
}

static ko_obj_t int_demote(ko_obj_int_t *res) {
    ko_int_t v;
    if (mpz_as_int_checked(&res->mpz, &v) && KO_SMALL_INT_FITS(v)) {
        return ko_obj_new_small_int(v);
    }
    return KO_OBJ_FROM_PTR(res);
}

// The digits the result of a plain operation asks for, or 0 to let the operation allocate them
// itself. A shift whose count may raise keeps the allocation ahead of the check, as always.
static size_t binary_result_need(ko_binary_op_t plain, const mpz_t *zlhs, const mpz_t *zrhs, ko_obj_t rhs_in) {
    switch (plain) {
        case KO_BINARY_OP_OR:
        case KO_BINARY_OP_XOR:
        case KO_BINARY_OP_AND: return mpz_bitwise_need(zlhs, zrhs);
        case KO_BINARY_OP_ADD: return mpz_add_need(zlhs, zrhs);
        case KO_BINARY_OP_SUBTRACT: return mpz_sub_need(zlhs, zrhs);
        case KO_BINARY_OP_MULTIPLY: return mpz_mul_need(zlhs, zrhs);
        case KO_BINARY_OP_DIVMOD: return mpz_divmod_quo_need(zlhs);
        case KO_BINARY_OP_LSHIFT:
        case KO_BINARY_OP_RSHIFT: {
            if (!ko_obj_is_small_int(rhs_in) || ko_obj_small_int_value(rhs_in) < 0) {
                return 0;
            }
            ko_uint_t count = static_cast<ko_uint_t>(ko_obj_small_int_value(rhs_in));
            return plain == KO_BINARY_OP_LSHIFT ? mpz_shl_need(zlhs, count) : mpz_shr_need(zlhs);
        }
        default: return 0;
    }
}

// A result that fits 64 bits as a signed value: a small int when it fits, else an int object with
// the digits the general operation would have given it.
static inline ko_obj_t int_from_i64(int64_t v, size_t need) {
    if (v >= KO_SMALL_INT_MIN && v <= KO_SMALL_INT_MAX) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(v));
    }
    const uint64_t u = static_cast<uint64_t>(v);
    return int_new_inline_magnitude(v < 0, v < 0 ? 0 - u : u, need);
}

// An operand of at most four digits and of magnitude below 2^63, as its value and the digit
// count of the record the general path reads; false for any other.
static inline bool int_i64_operand(ko_obj_t o, int64_t *v, size_t *len) {
    if (ko_obj_is_small_int(o)) {
        ko_int_t x = ko_obj_small_int_value(o);
        uint32_t m = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
        *v = x;
        *len = static_cast<size_t>(m != 0) + static_cast<size_t>(m > MPZ_DIG_MASK);
        return true;
    }
    if (!ko_obj_is_exact_type(o, &ko_type_int)) {
        return false;
    }
    const mpz_t *z = int_mpz(o);
    uint64_t mag;
    if (!mpz_as_u64_magnitude(z, &mag) || (mag >> 63) != 0) {
        return false;
    }
    *len = z->len;
    *v = z->neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
    return true;
}

static inline bool int_i64_operands(ko_obj_t lhs_in, ko_obj_t rhs_in, int64_t *l, int64_t *r, size_t *llen,
                                    size_t *rlen) {
    return int_i64_operand(lhs_in, l, llen) && int_i64_operand(rhs_in, r, rlen);
}

// The order of two records as 0, 1 or 2 for less, equal and greater: by sign, then by length (the
// top digit of a record is never zero, and zero has length 0), then digit by digit from the top.
static inline unsigned int_order_records(const mpz_t *a, const mpz_t *b) {
    // The sign is the low bit of a record's first word.
    uint32_t wa;
    uint32_t wb;
    std::memcpy(&wa, a, sizeof wa);
    std::memcpy(&wb, b, sizeof wb);
    const uint32_t neg = wa & 1;
    if (((wa ^ wb) & 1) != 0) {
        return 2 * (neg ^ 1);
    }
    size_t n = a->len;
    uint32_t gt;
    if (n != b->len) {
        gt = n > b->len;
    } else {
        const mpz_dig_t *da = a->dig;
        const mpz_dig_t *db = b->dig;
        do {
            if (n == 0) {
                return 1;
            }
            --n;
        } while (da[n] == db[n]);
        gt = da[n] > db[n];
    }
    return 2 * (gt ^ neg);
}

// The order of a record and a small int's value, as int_order_records gives it. A magnitude of
// 2^31 or more is past any small int.
static inline unsigned int_order_record_small(const mpz_t *z, ko_int_t v) {
    uint32_t w;
    std::memcpy(&w, z, sizeof w);
    const uint32_t neg = w & 1;
    const size_t len = z->len;
    uint32_t mag = 0;
    if (len > 2) {
        return 2 * (neg ^ 1);
    }
    if (len == 2) {
        std::memcpy(&mag, z->dig, sizeof mag);
    } else if (len == 1) {
        mag = z->dig[0];
    }
    if (mag > 0x7fffffffu) {
        return 2 * (neg ^ 1);
    }
    const int32_t zv = neg ? -static_cast<int32_t>(mag) : static_cast<int32_t>(mag);
    return static_cast<unsigned>(zv >= v) + static_cast<unsigned>(zv > v);
}

// Entry 3 op + order is the word of the answer of comparison op (LESS to NOT_EQUAL) for an order
// of 0, 1 or 2 (less, equal, greater).
static constexpr struct int_order_answers_t {
    uint8_t at[3 * (KO_BINARY_OP_NOT_EQUAL + 1)];
    constexpr int_order_answers_t() : at() {
        constexpr uint8_t f = 0x1e;
        constexpr uint8_t t = 0x3e;
        const uint8_t rows[6][3] = {{t, f, f}, {f, f, t}, {f, t, f}, {t, t, f}, {f, t, t}, {t, f, t}};
        static_assert(KO_BINARY_OP_LESS == 0 && KO_BINARY_OP_MORE == 1 && KO_BINARY_OP_EQUAL == 2 &&
                      KO_BINARY_OP_LESS_EQUAL == 3 && KO_BINARY_OP_MORE_EQUAL == 4 && KO_BINARY_OP_NOT_EQUAL == 5);
        for (int op = 0; op <= KO_BINARY_OP_NOT_EQUAL; ++op) {
            for (int k = 0; k < 3; ++k) {
                at[3 * op + k] = rows[op][k];
            }
        }
    }
} int_order_answers;

static inline ko_obj_t int_order_answer(ko_binary_op_t op, unsigned order) {
    assert(static_cast<unsigned>(op) <= KO_BINARY_OP_NOT_EQUAL && order <= 2);
    // The table holds the words of False and True.
    return KO_OBJ_FROM_WORD(int_order_answers.at[3 * op + order]);
}

[[gnu::regparm(3)]] ko_obj_t ko_obj_int_compare_objects(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return int_order_answer(op, int_order_records(int_mpz(lhs_in), int_mpz(rhs_in)));
}

[[gnu::regparm(3)]] ko_obj_t ko_obj_int_compare(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    unsigned order;
    if (ko_obj_is_obj(lhs_in)) {
        if (static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(lhs_in))->type != &ko_type_int) {
            return KO_OBJ_NULL;
        }
        if (ko_obj_is_small_int(rhs_in)) {
            order = int_order_record_small(int_mpz(lhs_in), ko_obj_small_int_value(rhs_in));
        } else if (ko_obj_is_exact_type(rhs_in, &ko_type_int)) {
            order = int_order_records(int_mpz(lhs_in), int_mpz(rhs_in));
        } else {
            return KO_OBJ_NULL;
        }
    } else if (!ko_obj_is_small_int(lhs_in)) {
        return KO_OBJ_NULL;
    } else if (ko_obj_is_small_int(rhs_in)) {
        const ko_int_t l = ko_obj_small_int_value(lhs_in);
        const ko_int_t r = ko_obj_small_int_value(rhs_in);
        order = static_cast<unsigned>(l >= r) + static_cast<unsigned>(l > r);
    } else if (ko_obj_is_exact_type(rhs_in, &ko_type_int)) {
        order = 2 - int_order_record_small(int_mpz(rhs_in), ko_obj_small_int_value(lhs_in));
    } else {
        return KO_OBJ_NULL;
    }
    return int_order_answer(op, order);
}

// The magnitude of an exact int object of three or four digits, with its length; false for any
// other operand.
static inline bool int_words_operand(ko_obj_t o, uint64_t *mag, size_t *len) {
    if (ko_obj_is_small_int(o) || !ko_obj_is_exact_type(o, &ko_type_int)) {
        return false;
    }
    const mpz_t *z = int_mpz(o);
    const size_t n = z->len;
    if (n - 3 > 1) {
        return false;
    }
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, z->dig, sizeof lo);
    if (n == 3) {
        hi = z->dig[2];
    } else {
        std::memcpy(&hi, z->dig + 2, sizeof hi);
    }
    *mag = (static_cast<uint64_t>(hi) << 32) | lo;
    *len = n;
    return true;
}

// A sum or difference of an int object of three or four digits and a small int or an int object of
// at most four digits, on the magnitudes, with the room the general path asks for: one digit more than the
// longer operand when the magnitudes add, the longer one's length when they subtract (a small
// int is never the longer). Null for other operands, and when the magnitudes add past 64 bits.
[[gnu::always_inline]] static inline ko_obj_t int_add_words(bool subtract, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    uint64_t lmag;
    size_t llen;
    if (!int_words_operand(lhs_in, &lmag, &llen)) {
        return KO_OBJ_NULL;
    }
    const bool lneg = int_mpz(lhs_in)->neg != 0;
    uint64_t rmag;
    size_t rlen;
    bool rneg;
    if (ko_obj_is_small_int(rhs_in)) {
        const ko_int_t x = ko_obj_small_int_value(rhs_in);
        rmag = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
        rlen = 0;
        rneg = x < 0;
    } else if (int_words_operand(rhs_in, &rmag, &rlen)) {
        rneg = int_mpz(rhs_in)->neg != 0;
    } else if (ko_obj_is_exact_type(rhs_in, &ko_type_int) && mpz_as_u64_magnitude(int_mpz(rhs_in), &rmag)) {
        // A shorter int object: below lhs in magnitude, so only a difference can come out small.
        rlen = int_mpz(rhs_in)->len;
        rneg = int_mpz(rhs_in)->neg != 0;
    } else {
        return KO_OBJ_NULL;
    }
    const size_t longer = llen > rlen ? llen : rlen;
    uint64_t res;
    if ((lneg == rneg) != subtract) {
        if (__builtin_add_overflow(lmag, rmag, &res)) {
            return KO_OBJ_NULL;
        }
        return int_new_inline_magnitude(lneg, res, longer + 1);
    }
    bool neg = lneg;
    if (lmag >= rmag) {
        res = lmag - rmag;
    } else {
        res = rmag - lmag;
        neg = !lneg;
    }
    if (res <= KO_SMALL_INT_POSITIVE_MASK + static_cast<uint64_t>(neg)) {
        const ko_int_t v = static_cast<ko_int_t>(res);
        return ko_obj_new_small_int(neg ? -v : v);
    }
    return int_new_inline_magnitude(neg, res, longer);
}

// The magnitude of a record of three or four digits.
static inline uint64_t int_words_mag(const mpz_t *z) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, z->dig, sizeof lo);
    if (z->len == 3) {
        hi = z->dig[2];
    } else {
        std::memcpy(&hi, z->dig + 2, sizeof hi);
    }
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

ko_obj_t ko_obj_int_add_words(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    // Two running values of one sign, a total and its next item, add at once.
    if (ko_obj_is_obj(lhs_in) && ko_obj_is_obj(rhs_in) &&
        static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(lhs_in))->type == &ko_type_int &&
        static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(rhs_in))->type == &ko_type_int) {
        const mpz_t *lz = int_mpz(lhs_in);
        const mpz_t *rz = int_mpz(rhs_in);
        if (lz->len - 3 <= 1 && rz->len - 3 <= 1 && lz->neg == rz->neg) {
            const uint64_t lmag = int_words_mag(lz);
            const uint64_t sum = lmag + int_words_mag(rz);
            if (sum >= lmag) {
                const size_t longer = lz->len > rz->len ? lz->len : rz->len;
                return int_new_words(lz->neg, sum, int_words_len(sum), longer + 1);
            }
        }
    }
    return int_add_words(false, lhs_in, rhs_in);
}

// The int slot's sum (kSubtract false) or difference of two exact int objects of at most four
// digits, worked on their magnitudes when the result fits 64 bits, with the room the
// general path asks for: one digit more than the longer operand when the magnitudes add. The
// magnitudes are kept as two 32-bit words with an explicit carry, which gcc holds in registers.
template <bool kSubtract, bool kBothPositive = false>
[[gnu::always_inline]] static inline ko_obj_t int_add_objects(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    const mpz_t *a = int_mpz(lhs_in);
    const mpz_t *b = int_mpz(rhs_in);
    constexpr ko_binary_op_t op = kSubtract ? KO_BINARY_OP_SUBTRACT : KO_BINARY_OP_ADD;
    uint32_t alo;
    uint32_t ahi;
    uint32_t blo;
    uint32_t bhi;
    int_short_words(a, &alo, &ahi);
    int_short_words(b, &blo, &bhi);
    const size_t longer = a->len > b->len ? a->len : b->len;
    uint32_t neg = kBothPositive ? 0 : a->neg;
    const uint32_t bneg = (kBothPositive ? 0 : b->neg) ^ static_cast<uint32_t>(kSubtract);
    uint32_t lo;
    uint32_t hi;
    size_t room = longer;
    if (neg == bneg) {
        lo = alo + blo;
        uint32_t h;
        if (__builtin_add_overflow(ahi, bhi, &h) | __builtin_add_overflow(h, static_cast<uint32_t>(lo < alo), &hi)) {
            return ko_obj_int_binary_op(op, lhs_in, rhs_in);
        }
        room += 1;
    } else if (ahi > bhi || (ahi == bhi && alo >= blo)) {
        lo = alo - blo;
        hi = ahi - bhi - static_cast<uint32_t>(alo < blo);
    } else {
        lo = blo - alo;
        hi = bhi - ahi - static_cast<uint32_t>(blo < alo);
        neg = bneg;
    }
    // Records may hold small values, and a difference may cancel.
    if (hi == 0 && lo <= KO_SMALL_INT_POSITIVE_MASK + neg) {
        const ko_int_t v = static_cast<ko_int_t>(lo);
        return ko_obj_new_small_int(neg ? -v : v);
    }
    return int_new_head_words(neg, mpz_room_for(room), lo, hi);
}

[[gnu::noinline, gnu::regparm(2)]] static ko_obj_t int_add_short_objects(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return int_add_objects<false>(lhs_in, rhs_in);
}

[[gnu::noinline, gnu::regparm(2)]] static ko_obj_t int_sub_short_objects(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return int_add_objects<true>(lhs_in, rhs_in);
}

[[gnu::noinline, gnu::regparm(2)]] static ko_obj_t int_add_long_objects(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return ko_obj_int_binary_op(KO_BINARY_OP_ADD, lhs_in, rhs_in);
}

[[gnu::noinline, gnu::regparm(2)]] static ko_obj_t int_sub_long_objects(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return ko_obj_int_binary_op(KO_BINARY_OP_SUBTRACT, lhs_in, rhs_in);
}

// Both entries decide on the lengths before any frame is made.
static inline bool int_both_short(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return int_mpz(lhs_in)->len <= 4 && int_mpz(rhs_in)->len <= 4;
}

// Two non-negative operands, the common sum, take a frame of their own: with the signs known, three
// values are live across the allocation.
[[gnu::noinline, gnu::regparm(2)]] static ko_obj_t int_add_short_positive(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return int_add_objects<false, true>(lhs_in, rhs_in);
}

[[gnu::regparm(2)]] ko_obj_t ko_obj_int_add_objects(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    if (!int_both_short(lhs_in, rhs_in)) {
        return int_add_long_objects(lhs_in, rhs_in);
    }
    if ((int_mpz(lhs_in)->neg | int_mpz(rhs_in)->neg) == 0) {
        return int_add_short_positive(lhs_in, rhs_in);
    }
    return int_add_short_objects(lhs_in, rhs_in);
}

[[gnu::regparm(2)]] ko_obj_t ko_obj_int_sub_objects(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return int_both_short(lhs_in, rhs_in) ? int_sub_short_objects(lhs_in, rhs_in)
                                          : int_sub_long_objects(lhs_in, rhs_in);
}

// The sum or difference of an int object of at most two digits and a small int, worked on the
// magnitudes in 32-bit words; the room is the general path's, with the small int's own digit count,
// one digit more when the magnitudes add (by the sign of the small int itself, zero counting as
// positive).
// With kPositiveSum both operands are known to be non-negative and subtract to be false.
template <bool kPositiveSum>
[[gnu::always_inline]] static inline ko_obj_t int_add_small_short_words(uint32_t subtract, const mpz_t *z,
                                                                        ko_obj_t rhs_in) {
    uint32_t lmag;
    uint32_t unused_hi;
    int_short_words(z, &lmag, &unused_hi);
    const ko_int_t x = ko_obj_small_int_value(rhs_in);
    const uint32_t xneg = kPositiveSum ? 0 : static_cast<uint32_t>(x) >> 31;
    const uint32_t xmag = xneg ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    uint32_t neg = kPositiveSum ? 0 : z->neg;
    const uint32_t adds = kPositiveSum ? 1 : static_cast<uint32_t>(xneg == neg) ^ subtract;
    uint32_t lo;
    uint32_t hi = 0;
    if (adds) {
        lo = lmag + xmag;
        hi = static_cast<uint32_t>(lo < lmag);
    } else if (lmag >= xmag) {
        lo = lmag - xmag;
    } else {
        lo = xmag - lmag;
        neg ^= 1;
    }
    if (hi == 0 && lo <= KO_SMALL_INT_POSITIVE_MASK + neg) {
        const ko_int_t v = static_cast<ko_int_t>(lo);
        return ko_obj_new_small_int(neg ? -v : v);
    }
    const size_t xlen = static_cast<size_t>(xmag != 0) + static_cast<size_t>(xmag > MPZ_DIG_MASK);
    const size_t longer = z->len > xlen ? z->len : xlen;
    // Outside the small-int range the magnitude is at least 2^30 and below 2^33.
    return int_new_head_words(neg, mpz_room_for(longer + adds), lo, hi);
}

[[gnu::noinline]] static ko_obj_t int_add_small_short(uint32_t subtract, const mpz_t *z, ko_obj_t rhs_in) {
    return int_add_small_short_words<false>(subtract, z, rhs_in);
}

[[gnu::noinline, gnu::regparm(2)]] static ko_obj_t int_add_small_short_positive(const mpz_t *z, ko_obj_t rhs_in) {
    return int_add_small_short_words<true>(0, z, rhs_in);
}

// The int slot's sum (kSubtract false) or difference of an int object and a small int.
template <bool kSubtract>
[[gnu::always_inline]] static inline ko_obj_t int_add_small(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    // The in-place forms are the plain ones to the int slot.
    constexpr ko_binary_op_t op = kSubtract ? KO_BINARY_OP_SUBTRACT : KO_BINARY_OP_ADD;
    const mpz_t *z = int_mpz(lhs_in);
    const size_t n = z->len;
    if (n - 3 > 1) {
        if (n <= 2) {
            return int_add_small_short(kSubtract, z, rhs_in);
        }
        return ko_obj_int_binary_op(op, lhs_in, rhs_in);
    }
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, z->dig, sizeof lo);
    if (n == 3) {
        hi = z->dig[2];
    } else {
        std::memcpy(&hi, z->dig + 2, sizeof hi);
        if (hi == 0xffffffffu) {
            // A sum might carry past 64 bits.
            return ko_obj_int_binary_op(op, lhs_in, rhs_in);
        }
    }
    // A magnitude of three or four digits is at least 2^32, past any small int: the result keeps
    // the sign of lhs, never fits a small int, and its magnitude is the old one plus or minus x.
    // The room is the general path's (the small int is never the longer operand): one digit more
    // when the magnitudes add, which takes x's sign, even for x = 0. Flipped, e is ~x, whose sign
    // is that rule's answer for x = 0 too.
    const uint32_t neg = z->neg;
    const uint32_t flip = neg ^ static_cast<uint32_t>(kSubtract);
    const int32_t e = (static_cast<int32_t>(KO_OBJ_WORD(rhs_in)) >> 1) ^ -static_cast<int32_t>(flip);
    const size_t room = n + 1 - (static_cast<uint32_t>(e) >> 31);
    const int32_t d = e + static_cast<int32_t>(flip);
    const uint32_t lo2 = lo + static_cast<uint32_t>(d);
    const uint32_t hi2 = hi + static_cast<uint32_t>(d >> 31) + static_cast<uint32_t>(lo2 < lo);
    ko_obj_int_t *o = static_cast<ko_obj_int_t *>(
        ko_obj_malloc_pair_inline(sizeof(ko_obj_int_t) + room * sizeof(mpz_dig_t), &ko_type_int));
    mpz_dig_t *dig = reinterpret_cast<mpz_dig_t *>(o + 1);
    std::memcpy(dig, &lo2, sizeof lo2);
    std::memcpy(dig + 2, &hi2, sizeof hi2);
    o->mpz.neg = neg;
    o->mpz.fixed_dig = 0;
    o->mpz.alloc = room;
    o->mpz.len = 2 + static_cast<size_t>(hi2 != 0) + static_cast<size_t>(hi2 > MPZ_DIG_MASK);
    o->mpz.dig = dig;
    return KO_OBJ_FROM_PTR(o);
}

[[gnu::noinline, gnu::regparm(2)]] static ko_obj_t int_add_small_any(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return int_add_small<false>(lhs_in, rhs_in);
}

// A running total, a non-negative int object of three or four digits plus a non-negative small
// int, is answered here with three values live across the allocation. The magnitude is at least
// 2^32, so the sum keeps a nonzero high word. A top word that might carry past 64 bits, and
// every other operand, take int_add_small.
[[gnu::regparm(2)]] ko_obj_t ko_obj_int_add_small(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    const mpz_t *z = int_mpz(lhs_in);
    const size_t n = z->len;
    if (n - 3 <= 1 && z->neg == 0 && static_cast<int32_t>(KO_OBJ_WORD(rhs_in)) >= 0) {
        uint32_t lo;
        uint32_t hi;
        std::memcpy(&lo, z->dig, sizeof lo);
        std::memcpy(&hi, z->dig + 2, sizeof hi);
        hi &= int_short_hi_mask[n];
        if (hi != 0xffffffffu) {
            const uint32_t lo2 = lo + static_cast<uint32_t>(ko_obj_small_int_value(rhs_in));
            const uint32_t hi2 = hi + static_cast<uint32_t>(lo2 < lo);
            return int_new_head_words(0, n + 1, lo2, hi2);
        }
    }
    if (n <= 2) {
        if (z->neg == 0 && static_cast<int32_t>(KO_OBJ_WORD(rhs_in)) >= 0) {
            return int_add_small_short_positive(z, rhs_in);
        }
        return int_add_small_short(false, z, rhs_in);
    }
    return int_add_small_any(lhs_in, rhs_in);
}

[[gnu::regparm(2)]] ko_obj_t ko_obj_int_sub_small(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    return int_add_small<true>(lhs_in, rhs_in);
}

[[gnu::noinline, gnu::regparm(2)]] static ko_obj_t int_mul_small_any(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    const bool small_left = ko_obj_is_small_int(lhs_in);
    const mpz_t *z = int_mpz(small_left ? rhs_in : lhs_in);
    const ko_int_t x = ko_obj_small_int_value(small_left ? lhs_in : rhs_in);
    const size_t zlen = z->len;
    if (zlen - 1 > 1) {
        if (zlen == 0) {
            return ko_obj_new_small_int(0);
        }
        return ko_obj_int_binary_op(KO_BINARY_OP_MULTIPLY, lhs_in, rhs_in);
    }
    // One or two digits, read as one word (see int_short_words) and masked to the length.
    uint32_t zmag;
    std::memcpy(&zmag, z->dig, sizeof zmag);
    zmag &= int_short_lo_mask[zlen];
    // Both magnitudes fit 32 bits, so the product fits 64; a zero operand gives a small zero.
    const uint32_t xmag = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    const uint64_t prod = static_cast<uint64_t>(xmag) * zmag;
    const uint32_t plo = static_cast<uint32_t>(prod);
    const uint32_t phi = static_cast<uint32_t>(prod >> 32);
    const uint32_t neg = (static_cast<uint32_t>(x) >> 31) ^ static_cast<uint32_t>(z->neg);
    if (phi == 0 && plo <= KO_SMALL_INT_POSITIVE_MASK + neg) {
        const ko_int_t v = static_cast<ko_int_t>(plo);
        return ko_obj_new_small_int(neg ? -v : v);
    }
    // The room is the general path's, the two digit counts together; x is not zero here, and the
    // sum is at least two.
    const size_t room = zlen + 1 + static_cast<size_t>(xmag > MPZ_DIG_MASK);
    return int_new_head_words(neg, room, plo, phi);
}

// A non-negative small int times a positive int object of one or two digits, in either order,
// is answered here with three values live across the allocation; the rest takes
// int_mul_small_any.
[[gnu::regparm(2)]] ko_obj_t ko_obj_int_mul_small(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    const bool small_left = ko_obj_is_small_int(lhs_in);
    const mpz_t *z = int_mpz(small_left ? rhs_in : lhs_in);
    const ko_obj_t small = small_left ? lhs_in : rhs_in;
    const size_t zlen = z->len;
    if (zlen - 1 <= 1 && z->neg == 0 && static_cast<int32_t>(KO_OBJ_WORD(small)) >= 0) {
        uint32_t zmag;
        std::memcpy(&zmag, z->dig, sizeof zmag);
        zmag &= int_short_lo_mask[zlen];
        // The word is non-negative, so its unsigned shift is the value.
        const uint32_t x = static_cast<uint32_t>(KO_OBJ_WORD(small)) >> 1;
        const uint64_t prod = static_cast<uint64_t>(x) * zmag;
        const uint32_t plo = static_cast<uint32_t>(prod);
        const uint32_t phi = static_cast<uint32_t>(prod >> 32);
        if (phi == 0 && plo <= KO_SMALL_INT_POSITIVE_MASK) {
            return ko_obj_new_small_int(static_cast<ko_int_t>(plo));
        }
        return int_new_head_words(0, zlen + 1 + static_cast<size_t>(x > MPZ_DIG_MASK), plo, phi);
    }
    return int_mul_small_any(lhs_in, rhs_in);
}

// Sums and differences of ints whose operands and results fit 64 bits as signed values, and
// products of operands that fit 32 bits, in machine arithmetic; null otherwise, for the general
// path to take. The digit counts are those of the records the general path reads, so the room is
// the room it asks for: a sum of magnitudes takes one digit more than the longer operand.
static inline ko_obj_t int_binary_op_i64(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    if (op != KO_BINARY_OP_ADD && op != KO_BINARY_OP_INPLACE_ADD && op != KO_BINARY_OP_SUBTRACT &&
        op != KO_BINARY_OP_INPLACE_SUBTRACT && op != KO_BINARY_OP_MULTIPLY && op != KO_BINARY_OP_INPLACE_MULTIPLY) {
        return KO_OBJ_NULL;
    }
    if (op != KO_BINARY_OP_MULTIPLY && op != KO_BINARY_OP_INPLACE_MULTIPLY) {
        ko_obj_t sum =
            int_add_words(op == KO_BINARY_OP_SUBTRACT || op == KO_BINARY_OP_INPLACE_SUBTRACT, lhs_in, rhs_in);
        if (sum != KO_OBJ_NULL) {
            return sum;
        }
    }
    int64_t l;
    int64_t r;
    size_t llen;
    size_t rlen;
    if (!int_i64_operands(lhs_in, rhs_in, &l, &r, &llen, &rlen)) {
        return KO_OBJ_NULL;
    }
    const size_t longer = llen > rlen ? llen : rlen;
    int64_t res;
    if (op == KO_BINARY_OP_ADD || op == KO_BINARY_OP_INPLACE_ADD) {
        if (__builtin_add_overflow(l, r, &res)) {
            return KO_OBJ_NULL;
        }
        return int_from_i64(res, mpz_room_for(longer + static_cast<size_t>((l ^ r) >= 0)));
    }
    if (op == KO_BINARY_OP_SUBTRACT || op == KO_BINARY_OP_INPLACE_SUBTRACT) {
        if (__builtin_sub_overflow(l, r, &res)) {
            return KO_OBJ_NULL;
        }
        return int_from_i64(res, mpz_room_for(longer + static_cast<size_t>((l ^ r) < 0)));
    }
    const uint64_t lmag = l < 0 ? 0 - static_cast<uint64_t>(l) : static_cast<uint64_t>(l);
    const uint64_t rmag = r < 0 ? 0 - static_cast<uint64_t>(r) : static_cast<uint64_t>(r);
    if ((lmag >> 32) != 0 || (rmag >> 32) != 0) {
        return KO_OBJ_NULL;
    }
    const uint64_t prod = static_cast<uint64_t>(static_cast<uint32_t>(lmag)) * static_cast<uint32_t>(rmag);
    const bool neg = (l < 0) != (r < 0);
    if (prod <= KO_SMALL_INT_POSITIVE_MASK + static_cast<uint64_t>(neg)) {
        const ko_int_t v = static_cast<ko_int_t>(prod);
        return ko_obj_new_small_int(neg ? -v : v);
    }
    // A zero operand gives a small zero above, as the general path does.
    return int_new_inline_magnitude(neg, prod, mpz_room_for(llen + rlen));
}

// Divisions, whose destinations ask for far more room than the result may fill, are worked in
// records on the stack while the stack has room, and the result is demoted or copied
// into an object of its own size.
constexpr size_t kStackDigits = 256;
static bool int_stack_fits(size_t need, size_t n_records) {
    return need <= kStackDigits && mpz_stack_has_room(n_records * sizeof(mpz_dig_t) * kStackDigits + 256);
}

// The array past the value may hold stale words of earlier frames, which a collection started
// by the allocation would take for live pointers: it is cleared first.
static void int_clear_stack_tail(mpz_t *z) {
    std::memset(z->dig + z->len, 0, (kStackDigits - z->len) * sizeof(mpz_dig_t));
}

static ko_obj_t int_from_stack_record(mpz_t *z, mpz_t *other) {
    ko_int_t v;
    if (mpz_as_int_checked(z, &v) && KO_SMALL_INT_FITS(v)) {
        return ko_obj_new_small_int(v);
    }
    int_clear_stack_tail(z);
    if (other != nullptr) {
        int_clear_stack_tail(other);
    }
    ko_obj_int_t *res = int_new_with_room(mpz_copy_need(z));
    mpz_set(&res->mpz, z);
    return KO_OBJ_FROM_PTR(res);
}

[[gnu::noinline]] static ko_obj_t int_floordiv_on_stack(const mpz_t *zlhs, const mpz_t *zrhs) {
    mpz_dig_t quo_dig[kStackDigits];
    mpz_dig_t rem_dig[kStackDigits];
    mpz_t quo;
    mpz_t rem;
    mpz_init_fixed_from_int(&quo, quo_dig, kStackDigits, 0);
    mpz_init_fixed_from_int(&rem, rem_dig, kStackDigits, 0);
    mpz_divmod_inpl(&quo, &rem, zlhs, zrhs);
    return int_from_stack_record(&quo, &rem);
}

[[gnu::noinline]] static ko_obj_t int_mod_on_stack(const mpz_t *zlhs, const mpz_t *zrhs) {
    mpz_dig_t rem_dig[kStackDigits];
    mpz_t rem;
    mpz_init_fixed_from_int(&rem, rem_dig, kStackDigits, 0);
    mpz_divmod_inpl(nullptr, &rem, zlhs, zrhs);
    return int_from_stack_record(&rem, nullptr);
}

[[gnu::noinline]] static ko_obj_t int_and_on_stack(const mpz_t *zlhs, const mpz_t *zrhs) {
    mpz_dig_t dig[kStackDigits];
    mpz_t res;
    mpz_init_fixed_from_int(&res, dig, kStackDigits, 0);
    mpz_and_inpl(&res, zlhs, zrhs);
    return int_from_stack_record(&res, nullptr);
}

// The quotient (want_quo) or the remainder of a floor division; the other half is dropped.
static ko_obj_t int_divmod_one(bool want_quo, const mpz_t *zlhs, const mpz_t *zrhs) {
    if (!want_quo) {
        if (int_stack_fits(mpz_divmod_rem_need(zlhs, zrhs), 1)) {
            return int_mod_on_stack(zlhs, zrhs);
        }
        ko_obj_int_t *res = int_new_with_room(mpz_divmod_rem_need(zlhs, zrhs));
        mpz_divmod_inpl(nullptr, &res->mpz, zlhs, zrhs);
        return int_demote(res);
    }
    if (int_stack_fits(mpz_divmod_rem_need(zlhs, zrhs), 2)) {
        return int_floordiv_on_stack(zlhs, zrhs);
    }
    ko_obj_int_t *res = int_new_with_room(mpz_divmod_quo_need(zlhs));
    mpz_t other;
    mpz_init_zero(&other);
    mpz_divmod_inpl(&res->mpz, &other, zlhs, zrhs);
    mpz_deinit(&other);
    return int_demote(res);
}

static ko_obj_t int_binary_op_general(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in);

// A result that fits 64 bits as a signed value, in an int object of its own size when it does not
// fit a small int: what a division worked on the stack leaves.
static ko_obj_t int_from_i64_own_size(int64_t v) {
    if (v >= KO_SMALL_INT_MIN && v <= KO_SMALL_INT_MAX) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(v));
    }
    const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const size_t len = int_words_len(mag);
    return int_new_words(v < 0, mag, len, len);
}

// Floor quotients and remainders of ints whose operands fit 64 bits as signed values, in machine
// arithmetic, with the results a division on the stack leaves; other operands, and a zero divisor
// (which it raises for), go to the general path.
// A small int or an exact int object of at most two digits, as its sign and 32-bit magnitude;
// false for any other operand.
static inline bool int_word_operand(ko_obj_t o, uint32_t *mag, uint32_t *neg) {
    if (ko_obj_is_small_int(o)) {
        const ko_int_t x = ko_obj_small_int_value(o);
        *neg = static_cast<uint32_t>(x) >> 31;
        *mag = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
        return true;
    }
    if (!ko_obj_is_exact_type(o, &ko_type_int)) {
        return false;
    }
    const mpz_t *z = int_mpz(o);
    const size_t n = z->len;
    if (n > 2) {
        return false;
    }
    uint32_t hi;
    int_short_words(z, mag, &hi);
    *neg = z->neg;
    return true;
}

[[gnu::noinline]] static ko_obj_t int_divmod_i64(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    const bool want_rem = op == KO_BINARY_OP_MODULO || op == KO_BINARY_OP_INPLACE_MODULO;
    uint32_t lmag;
    uint32_t lneg;
    uint32_t rmag;
    uint32_t rneg;
    if (int_word_operand(lhs_in, &lmag, &lneg) && int_word_operand(rhs_in, &rmag, &rneg) && rmag != 0) {
        // Magnitudes of 32 bits divide in one machine word; the floor rounding and the signs
        // follow from theirs.
        const uint32_t q = lmag / rmag;
        const uint32_t m = lmag % rmag;
        int64_t quo = q;
        int64_t rem = m;
        if (lneg != rneg) {
            quo = -quo - static_cast<int64_t>(m != 0);
            rem = m != 0 ? static_cast<int64_t>(rmag - m) : 0;
        }
        if (rneg) {
            rem = -rem;
        }
        return int_from_i64_own_size(want_rem ? rem : quo);
    }
    int64_t l;
    int64_t r;
    size_t llen;
    size_t rlen;
    if (!int_i64_operands(lhs_in, rhs_in, &l, &r, &llen, &rlen) || r == 0) {
        return int_binary_op_general(op, lhs_in, rhs_in);
    }
    // Neither operand is -2^63, so the quotient cannot overflow.
    int64_t q = l / r;
    int64_t m = l - q * r;
    if (m != 0 && (m ^ r) < 0) {
        m += r;
        q -= 1;
    }
    return int_from_i64_own_size(want_rem ? m : q);
}

// An operand of a mask that is non-negative with at most four digits: its magnitude words and the
// digit count of the record the general path reads; false for any other.
static inline bool int_mask_operand(ko_obj_t o, uint32_t *lo, uint32_t *hi, size_t *len) {
    if (ko_obj_is_small_int(o)) {
        const ko_int_t x = ko_obj_small_int_value(o);
        if (x < 0) {
            return false;
        }
        *lo = static_cast<uint32_t>(x);
        *hi = 0;
        *len = static_cast<size_t>(x != 0) + static_cast<size_t>(x > static_cast<ko_int_t>(MPZ_DIG_MASK));
        return true;
    }
    if (!ko_obj_is_exact_type(o, &ko_type_int)) {
        return false;
    }
    const mpz_t *z = int_mpz(o);
    if (z->neg || z->len > 4) {
        return false;
    }
    int_short_words(z, lo, hi);
    *len = z->len;
    return true;
}

// A mask of two non-negative ints of at most four digits: the record the general path makes, of
// the room it asks for, written from the words and demoted as the general path demotes it; null
// for other operands.
static inline ko_obj_t int_and_short(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    uint32_t alo;
    uint32_t ahi;
    uint32_t blo;
    uint32_t bhi;
    size_t alen;
    size_t blen;
    if (!int_mask_operand(lhs_in, &alo, &ahi, &alen) || !int_mask_operand(rhs_in, &blo, &bhi, &blen)) {
        return KO_OBJ_NULL;
    }
    const uint32_t lo = alo & blo;
    const uint32_t hi = ahi & bhi;
    ko_obj_int_t *res = int_new_with_room(mpz_room_for(alen > blen ? alen : blen));
    // The chunk holds at least four digits, and those past the value are zero as in the fresh chunk.
    std::memcpy(res->mpz.dig, &lo, sizeof lo);
    std::memcpy(res->mpz.dig + 2, &hi, sizeof hi);
    if (hi == 0 && lo <= static_cast<uint32_t>(KO_SMALL_INT_MAX)) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(lo));
    }
    res->mpz.len = hi != 0 ? 3 + static_cast<size_t>(hi > MPZ_DIG_MASK) : 2;
    return KO_OBJ_FROM_PTR(res);
}

[[gnu::noinline]] static ko_obj_t int_binary_op_general(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    if (op == KO_BINARY_OP_AND || op == KO_BINARY_OP_INPLACE_AND) {
        const ko_obj_t mask = int_and_short(lhs_in, rhs_in);
        if (mask != KO_OBJ_NULL) {
            return mask;
        }
    }
    // At most one operand is a small int; it becomes a fixed two-digit value on the stack.
    mpz_dig_t small_dig[2];
    mpz_t small_z;
    const mpz_t *zlhs;
    const mpz_t *zrhs;
    if (ko_obj_is_small_int(lhs_in)) {
        mpz_init_fixed_from_int(&small_z, small_dig, 2, ko_obj_small_int_value(lhs_in));
        zlhs = &small_z;
    } else {
        assert(ko_obj_is_exact_type(lhs_in, &ko_type_int));
        zlhs = int_mpz(lhs_in);
    }
    if (ko_obj_is_small_int(rhs_in)) {
        // Two small ints are the runtime's; the temporary holds one operand only.
        assert(!ko_obj_is_small_int(lhs_in));
        mpz_init_fixed_from_int(&small_z, small_dig, 2, ko_obj_small_int_value(rhs_in));
        zrhs = &small_z;
    } else if (ko_obj_is_exact_type(rhs_in, &ko_type_int)) {
        zrhs = int_mpz(rhs_in);
    } else if (ko_obj_is_float(rhs_in)) {
        return ko_obj_float_binary_op(op, int_as_float(lhs_in), rhs_in);
    } else if (ko_obj_is_exact_type(rhs_in, &ko_type_complex)) {
        return ko_obj_complex_binary_op(op, int_as_float(lhs_in), 0.0f, rhs_in);
    } else {
        return ko_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }

    if (op == KO_BINARY_OP_TRUE_DIVIDE || op == KO_BINARY_OP_INPLACE_TRUE_DIVIDE) {
        if (mpz_is_zero(zrhs)) {
            ko_raise_ZeroDivisionError();
        }
        return ko_obj_new_float(int_as_float(lhs_in) / int_as_float(rhs_in));
    }

    if (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_DIVMOD) {
        ko_binary_op_t plain = op;
        if (op <= KO_BINARY_OP_INPLACE_POWER) {
            plain = static_cast<ko_binary_op_t>(op + (KO_BINARY_OP_OR - KO_BINARY_OP_INPLACE_OR));
        }
        switch (plain) {
            case KO_BINARY_OP_MAT_MULTIPLY: return KO_OBJ_NULL;
            case KO_BINARY_OP_FLOOR_DIVIDE:
            case KO_BINARY_OP_MODULO:
            case KO_BINARY_OP_DIVMOD:
                if (mpz_is_zero(zrhs)) {
                    ko_raise_ZeroDivisionError();
                }
                break;
            case KO_BINARY_OP_POWER:
                if (mpz_is_neg(zrhs)) {
                    return ko_obj_float_binary_op(op, int_as_float(lhs_in), rhs_in);
                }
                break;
            default: break;
        }
        if (plain == KO_BINARY_OP_FLOOR_DIVIDE || plain == KO_BINARY_OP_MODULO) {
            return int_divmod_one(plain == KO_BINARY_OP_FLOOR_DIVIDE, zlhs, zrhs);
        }
        const size_t need = binary_result_need(plain, zlhs, zrhs, rhs_in);
        if (plain == KO_BINARY_OP_AND && need > MPZ_LL_DIGITS && (!mpz_is_neg(zlhs) || !mpz_is_neg(zrhs)) &&
            int_stack_fits(need, 1)) {
            // A mask of a long value is no longer than its non-negative operand, often far shorter
            // than the room the operation asks for: worked on the stack, it gets its own size.
            return int_and_on_stack(zlhs, zrhs);
        }
        ko_obj_int_t *res = int_new_with_room(need);
        mpz_t *dest = &res->mpz;
        switch (plain) {
            case KO_BINARY_OP_OR: mpz_or_inpl(dest, zlhs, zrhs); break;
            case KO_BINARY_OP_XOR: mpz_xor_inpl(dest, zlhs, zrhs); break;
            case KO_BINARY_OP_AND: mpz_and_inpl(dest, zlhs, zrhs); break;
            case KO_BINARY_OP_LSHIFT:
            case KO_BINARY_OP_RSHIFT: {
                ko_int_t count = ko_obj_int_get_checked(rhs_in);
                if (count < 0) {
                    ko_raise_ValueError(KO_ERROR_TEXT("negative shift count"));
                }
                if (plain == KO_BINARY_OP_LSHIFT) {
                    mpz_shl_inpl(dest, zlhs, static_cast<ko_uint_t>(count));
                } else {
                    mpz_shr_inpl(dest, zlhs, static_cast<ko_uint_t>(count));
                }
                break;
            }
            case KO_BINARY_OP_ADD: mpz_add_inpl(dest, zlhs, zrhs); break;
            case KO_BINARY_OP_SUBTRACT: mpz_sub_inpl(dest, zlhs, zrhs); break;
            case KO_BINARY_OP_MULTIPLY: mpz_mul_inpl(dest, zlhs, zrhs); break;
            case KO_BINARY_OP_POWER: mpz_pow_inpl(dest, zlhs, zrhs); break;
            case KO_BINARY_OP_DIVMOD: {
                ko_obj_int_t *rem = int_new_with_room(mpz_divmod_rem_need(zlhs, zrhs));
                mpz_divmod_inpl(dest, &rem->mpz, zlhs, zrhs);
                ko_obj_t items[2] = {KO_OBJ_FROM_PTR(res), KO_OBJ_FROM_PTR(rem)};
                return ko_obj_new_tuple(2, items);
            }
            default: return KO_OBJ_NULL;
        }
        return int_demote(res);
    }

    int cmp = mpz_cmp(zlhs, zrhs);
    switch (op) {
        case KO_BINARY_OP_LESS: return ko_obj_new_bool(cmp < 0);
        case KO_BINARY_OP_MORE: return ko_obj_new_bool(cmp > 0);
        case KO_BINARY_OP_EQUAL: return ko_obj_new_bool(cmp == 0);
        case KO_BINARY_OP_LESS_EQUAL: return ko_obj_new_bool(cmp <= 0);
        case KO_BINARY_OP_MORE_EQUAL: return ko_obj_new_bool(cmp >= 0);
        default: return KO_OBJ_NULL;
    }
}

ko_obj_t ko_obj_int_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    ko_obj_t quick =
        op <= KO_BINARY_OP_MORE_EQUAL ? ko_obj_int_compare(op, lhs_in, rhs_in) : int_binary_op_i64(op, lhs_in, rhs_in);
    if (quick != KO_OBJ_NULL) {
        return quick;
    }
    if (op == KO_BINARY_OP_MODULO || op == KO_BINARY_OP_FLOOR_DIVIDE || op == KO_BINARY_OP_INPLACE_MODULO ||
        op == KO_BINARY_OP_INPLACE_FLOOR_DIVIDE) {
        return int_divmod_i64(op, lhs_in, rhs_in);
    }
    return int_binary_op_general(op, lhs_in, rhs_in);
}

ko_obj_t ko_obj_int_binary_op_extra_cases(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    if (rhs_in == ko_const_false || rhs_in == ko_const_true) {
        return ko_binary_op(op, lhs_in, ko_obj_new_small_int(rhs_in == ko_const_true ? 1 : 0));
    }
    if (op == KO_BINARY_OP_MULTIPLY) {
        const ko_obj_type_t *t = ko_obj_get_type(rhs_in);
        bool is_str = ko_obj_is_qstr(rhs_in) || (KO_OBJ_TYPE_HAS_SLOT(t, binary_op) &&
                                                 KO_OBJ_TYPE_GET_SLOT(t, binary_op) == ko_obj_str_binary_op);
        if (is_str || t == &ko_type_tuple || t == &ko_type_list) {
            return ko_binary_op(KO_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
        }
    }
    return KO_OBJ_NULL;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_int, KO_QSTR_int, KO_TYPEFLAG_JSON, make_new, ko_obj_int_make_new, print,
                         ko_obj_int_print, unary_op, ko_obj_int_unary_op, binary_op, ko_obj_int_binary_op, locals_dict,
                         &int_locals_dict);
