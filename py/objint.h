// The int type: small ints live in the object word, every other value in a ko_obj_int_t.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct ko_print_t;

struct ko_obj_int_t {
    ko_obj_base_t base;
    mpz_t mpz;
};

typedef enum {
    KO_FP_CLASS_FIT_SMALLINT = 0,
    KO_FP_CLASS_FIT_LONGINT = 1,
} ko_fp_as_int_class_t;

// ---- Makers ---------------------------------------------------------------------------------
ko_obj_t ko_obj_new_int(ko_int_t value);
ko_obj_t ko_obj_new_int_from_uint(ko_uint_t value);
// These two always make a big-int object, whatever the value.
ko_obj_t ko_obj_new_int_from_ll(long long val);
ko_obj_t ko_obj_new_int_from_ull(unsigned long long val);
// Truncates toward zero; OverflowError for an infinity, ValueError for NaN.
ko_obj_t ko_obj_new_int_from_float(ko_float_t val);
ko_fp_as_int_class_t ko_classify_fp_as_int(ko_float_t val);
// A big-int object from the digits at *str in base 2 to 36, underscores skipped; *str moves past
// the last byte taken.
ko_obj_t ko_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
// A new int object holding zero, for a maker to set once.
ko_obj_int_t *ko_obj_int_new_mpz(void);
// The unsigned value of len bytes, as a big-int object.
ko_obj_t ko_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);

// ---- Conversions (of a small int or an int object) ------------------------------------------
// The value as a machine integer; OverflowError when it needs more than 32 bits.
ko_int_t ko_obj_int_get_checked(ko_const_obj_t self_in);
// The low 32 bits of the magnitude, negated for a negative value; never overflows.
ko_int_t ko_obj_int_get_truncated(ko_const_obj_t self_in);
// True, with its value, for an int in the small-int range whichever its representation (a small
// int, or an int object such as -(2**30)); false for any other object.
bool ko_obj_int_small_value(ko_const_obj_t o, ko_int_t *value);
// An int of any size as a position that takes no negative values: its value in the small-int range,
// -1 (outside every table) beyond it; false for any other object.
bool ko_obj_int_position_value(ko_const_obj_t o, ko_int_t *value);
ko_float_t ko_obj_int_as_float_impl(ko_obj_t self_in);
int ko_obj_int_sign(ko_obj_t self_in);

// ---- Text -----------------------------------------------------------------------------------
// Formats in base 2 to 16 into *buf, replacing it with a heap buffer when it is too small (the
// caller frees that one). Returns the start of the text, which need not be the buffer start.
char *ko_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ko_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
char *ko_obj_int_formatted_impl(char **buf, size_t *buf_size, size_t *fmt_size, ko_const_obj_t self_in, int base,
                                const char *prefix, char base_char, char comma);
size_t ko_int_format_size(size_t num_bits, int base, const char *prefix, char comma);
void ko_obj_int_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind);

// ---- Bytes ----------------------------------------------------------------------------------
bool ko_obj_int_to_bytes_impl(ko_obj_t self_in, bool big_endian, size_t len, uint8_t *buf);
// Return when the value fits nbytes bytes; OverflowError otherwise.
void ko_obj_int_buffer_overflow_check(ko_obj_t self_in, size_t nbytes, bool is_signed);
void ko_small_int_buffer_overflow_check(ko_int_t val, size_t nbytes, bool is_signed);
ko_obj_t ko_obj_int_bit_length_impl(ko_obj_t self_in);

// The bytes of a number's text for int() and float(): the object's readable buffer, or the data
// of a str or bytes object.
bool ko_obj_get_number_text(ko_obj_t o, ko_buffer_info_t *bufinfo);

// The sum of an int object of three or four digits and a small int or an int object of at most
// four digits, or null when the operands or the sum need the general operation.
ko_obj_t ko_obj_int_add_words(ko_obj_t lhs_in, ko_obj_t rhs_in);
// The entries below serve the front of the operator dispatch, which passes their operands in
// registers. Those without an operator answer for the plain and the in-place form alike, which
// the int slot does not tell apart.
// The int slot's sum or difference of an exact int object lhs and a small int rhs, with a short
// path for an lhs of three or four digits.
[[gnu::regparm(2)]] ko_obj_t ko_obj_int_add_small(ko_obj_t lhs_in, ko_obj_t rhs_in);
[[gnu::regparm(2)]] ko_obj_t ko_obj_int_sub_small(ko_obj_t lhs_in, ko_obj_t rhs_in);
// A comparison (LESS to NOT_EQUAL) of two ints, each a small int or an exact int object; null
// when either operand is something else.
[[gnu::regparm(3)]] ko_obj_t ko_obj_int_compare(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in);
// The same for two exact int objects.
[[gnu::regparm(3)]] ko_obj_t ko_obj_int_compare_objects(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in);
// The int slot's sum or difference of two exact int objects.
[[gnu::regparm(2)]] ko_obj_t ko_obj_int_add_objects(ko_obj_t lhs_in, ko_obj_t rhs_in);
[[gnu::regparm(2)]] ko_obj_t ko_obj_int_sub_objects(ko_obj_t lhs_in, ko_obj_t rhs_in);
// The int slot's product of a small int and an exact int object, in either order, with a short
// path for an int object of at most two digits.
[[gnu::regparm(2)]] ko_obj_t ko_obj_int_mul_small(ko_obj_t lhs_in, ko_obj_t rhs_in);
// The product of two small ints: a small int when it fits, else the int object that
// ko_obj_new_int_from_ll makes of it.
[[gnu::regparm(2)]] ko_obj_t ko_obj_int_small_product(ko_obj_t lhs_in, ko_obj_t rhs_in);
// The int slot's negation of an exact int object.
[[gnu::regparm(1)]] ko_obj_t ko_obj_int_negate(ko_obj_t o_in);

// ---- Slots ----------------------------------------------------------------------------------
ko_obj_t ko_obj_int_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
ko_obj_t ko_obj_int_unary_op(ko_unary_op_t op, ko_obj_t o_in);
ko_obj_t ko_obj_int_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in);
ko_obj_t ko_obj_int_binary_op_extra_cases(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in);
