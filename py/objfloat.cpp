#include "py/objfloat.h"

#include <cmath>

#include "py/objcomplex.h"
#include "py/objtuple.h"
#include "py/runtime.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_float, KO_QSTR_float,
    KO_TYPEFLAG_JSON | KO_TYPEFLAG_EQ_ACROSS_TYPES | KO_TYPEFLAG_MAY_DIFFER_FROM_SELF);

static void ko_obj_float_divmod(ko_float_t *x, ko_float_t *y) {
    ko_float_t mod = fmodf(*x, *y);
    ko_float_t div = (*x - mod) / *y;
    if (mod == 0.0f) {
        mod = copysignf(0.0f, *y);
    } else if ((mod < 0.0f) != (*y < 0.0f)) {
        mod += *y;
        div -= 1.0f;
    }
    ko_float_t floordiv;
    if (div != 0.0f) {
        floordiv = floorf(div);
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    } else {
        floordiv = copysignf(0.0f, *x / *y);
    }
    *x = floordiv;
    *y = mod;
}

ko_obj_t ko_obj_float_binary_op(ko_binary_op_t op, ko_float_t lhs_val, ko_obj_t rhs_in) {
    ko_float_t rhs_val;
    if (!ko_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return KO_OBJ_NULL;
    }
    if (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_INPLACE_POWER) {
        op = static_cast<ko_binary_op_t>(op + (KO_BINARY_OP_OR - KO_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case KO_BINARY_OP_LESS:
            return ko_obj_new_bool(lhs_val < rhs_val);
        case KO_BINARY_OP_MORE:
            return ko_obj_new_bool(lhs_val > rhs_val);
        case KO_BINARY_OP_EQUAL:
            return ko_obj_new_bool(lhs_val == rhs_val);
        case KO_BINARY_OP_LESS_EQUAL:
            return ko_obj_new_bool(lhs_val <= rhs_val);
        case KO_BINARY_OP_MORE_EQUAL:
            return ko_obj_new_bool(lhs_val >= rhs_val);
        case KO_BINARY_OP_ADD:
            return ko_obj_new_float(lhs_val + rhs_val);
        case KO_BINARY_OP_SUBTRACT:
            return ko_obj_new_float(lhs_val - rhs_val);
        case KO_BINARY_OP_MULTIPLY:
            return ko_obj_new_float(lhs_val * rhs_val);
        case KO_BINARY_OP_TRUE_DIVIDE:
            if (rhs_val == 0.0f) {
                ko_raise_ZeroDivisionError();
            }
            return ko_obj_new_float(lhs_val / rhs_val);
        case KO_BINARY_OP_FLOOR_DIVIDE:
            if (rhs_val == 0.0f) {
                ko_raise_ZeroDivisionError();
            }
            ko_obj_float_divmod(&lhs_val, &rhs_val);
            return ko_obj_new_float(lhs_val);
        case KO_BINARY_OP_MODULO: {
            if (rhs_val == 0.0f) {
                ko_raise_ZeroDivisionError();
            }
            ko_float_t r = fmodf(lhs_val, rhs_val);
            if (r == 0.0f) {
                r = copysignf(0.0f, rhs_val);
            } else if ((r < 0.0f && !(rhs_val < 0.0f)) || (rhs_val < 0.0f && !(r < 0.0f))) {
                r += rhs_val;
            }
            return ko_obj_new_float(r);
        }
        case KO_BINARY_OP_POWER:
            if (lhs_val == 0.0f && rhs_val < 0.0f && std::isfinite(rhs_val)) {
                ko_raise_ZeroDivisionError();
            }
            if (lhs_val < 0.0f && floorf(rhs_val) != rhs_val && !std::isnan(rhs_val)) {
                return ko_obj_complex_binary_op(KO_BINARY_OP_POWER, lhs_val, 0.0f, rhs_in);
            }
            return ko_obj_new_float(powf(lhs_val, rhs_val));
        case KO_BINARY_OP_DIVMOD: {
            if (rhs_val == 0.0f) {
                ko_raise_ZeroDivisionError();
            }
            ko_obj_float_divmod(&lhs_val, &rhs_val);
            ko_obj_t items[2] = {ko_obj_new_float(lhs_val), ko_obj_new_float(rhs_val)};
            return ko_obj_new_tuple(2, items);
        }
        default:
            return KO_OBJ_NULL;
    }
}
