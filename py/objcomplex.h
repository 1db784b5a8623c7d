// The complex type: two single-precision parts, held unboxed in a heap record.
#pragma once

#include "py/obj.h"

struct ko_obj_complex_t {
    ko_obj_base_t base;
    ko_float_t real;
    ko_float_t imag;
};

extern const ko_obj_type_t ko_type_complex;

ko_obj_t ko_obj_new_complex(ko_float_t real, ko_float_t imag);
// The parts of an object of exactly the complex type.
void ko_obj_complex_get(ko_obj_t self_in, ko_float_t *real, ko_float_t *imag);
// The complex arithmetic with the left operand as two parts; null when the right operand is no
// number or the operator is not supported.
ko_obj_t ko_obj_complex_binary_op(ko_binary_op_t op, ko_float_t lhs_real, ko_float_t lhs_imag, ko_obj_t rhs_in);
