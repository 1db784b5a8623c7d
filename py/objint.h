// The int type: small ints live in the object word, every other value in a ko_obj_int_t.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct ko_obj_int_t {
    ko_obj_base_t base;
    mpz_t mpz;
};

ko_obj_t ko_obj_new_int(ko_int_t value);
ko_obj_t ko_obj_new_int_from_uint(ko_uint_t value);
ko_obj_t ko_obj_new_int_from_ll(long long val);
ko_obj_t ko_obj_new_int_from_ull(unsigned long long val);
// The value as a machine integer; OverflowError when it needs more than 32 bits.
ko_int_t ko_obj_int_get_checked(ko_const_obj_t self_in);
// The low 32 bits of the magnitude, negated for a negative value; never overflows.
ko_int_t ko_obj_int_get_truncated(ko_const_obj_t self_in);
ko_float_t ko_obj_int_as_float_impl(ko_obj_t self_in);
