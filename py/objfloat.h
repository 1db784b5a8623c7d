// The float type: single-precision values boxed in the object word.
#pragma once

#include "py/obj.h"

ko_obj_t ko_obj_float_binary_op(ko_binary_op_t op, ko_float_t lhs_val, ko_obj_t rhs_in);
