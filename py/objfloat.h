// The float type: single-precision values boxed in the object word.
#pragma once

#include <cstdint>

#include "py/obj.h"

// The float arithmetic with the left operand as a value; null when the right operand is no
// number or the operator is not supported.
ko_obj_t ko_obj_float_binary_op(ko_binary_op_t op, ko_float_t lhs_val, ko_obj_t rhs_in);
// Floor division and modulo in place: *x receives the floor quotient, *y the modulo.
void ko_obj_float_divmod(ko_float_t *x, ko_float_t *y);
// The hash of a float: an integral value hashes like the int it equals, whatever its size.
ko_int_t ko_obj_float_hash(ko_float_t val);
ko_float_t uint64_to_float(uint64_t ui64);
