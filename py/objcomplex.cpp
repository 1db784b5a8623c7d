// The complex type: construction, printing, arithmetic and the real and imag attributes.
#include "py/objcomplex.h"

#include <bit>
#include <cassert>
#include <cmath>

#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

// Complex values are pairs of floats that nothing here changes after creation, so each arithmetic
// result is a new object. The constructor parses strings, converts numbers or merges two
// arguments. Binary operators pass through one function that takes the left operand as two floats
// and converts the right one itself, answering null where the operator or operand is not
// supported.
ko_obj_t ko_obj_new_complex(ko_float_t real, ko_float_t imag) {
    ko_obj_complex_t *o = ko_obj_malloc(ko_obj_complex_t, &ko_type_complex);
    o->real = real;
    o->imag = imag;
    return KO_OBJ_FROM_PTR(o);
}

// Reads the parts without any conversion, so the caller must already know the exact type, as
// complex_make_new does by testing first.
void ko_obj_complex_get(ko_obj_t self_in, ko_float_t *real, ko_float_t *imag) {
    assert(ko_obj_is_exact_type(self_in, &ko_type_complex));
    const ko_obj_complex_t *self = static_cast<const ko_obj_complex_t *>(KO_OBJ_TO_PTR(self_in));
    *real = self->real;
    *imag = self->imag;
}

static ko_obj_t complex_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type_in;
    ko_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return ko_obj_new_complex(0.0f, 0.0f);
    }
    if (n_args == 1) {
        ko_obj_t x = args[0];
        if (ko_obj_is_str(x)) {
            size_t len;
            const char *data = ko_obj_str_get_data_no_check(x, &len);
            return ko_parse_num_complex(data, len, nullptr);
        }
        if (ko_obj_is_exact_type(x, &ko_type_complex)) {
            // The value is immutable, so the argument itself can serve as the result.
            return x;
        }
        ko_float_t real, imag;
        ko_obj_get_complex(x, &real, &imag);
        return ko_obj_new_complex(real, imag);
    }
    // real + imag*1j, where only a complex part adds to the other part: complex(1, -0.0) keeps its
    // negative zero.
    ko_float_t real, imag, real2, imag2;
    bool real_is_complex = ko_obj_is_exact_type(args[0], &ko_type_complex);
    if (real_is_complex) {
        ko_obj_complex_get(args[0], &real, &imag);
    } else {
        real = ko_obj_get_float(args[0]);
    }
    if (ko_obj_is_exact_type(args[1], &ko_type_complex)) {
        ko_obj_complex_get(args[1], &real2, &imag2);
        // An imaginary part in the second argument is multiplied by 1j and so lands in the real
        // part with its sign turned: complex(1, 2j) has the real part 1 - 2 = -1.
        real -= imag2;
    } else {
        real2 = ko_obj_get_float(args[1]);
    }
    // imag is set only when the first argument is complex, so it may be read only in that case.
    // complex(1+2j, 3+4j) gives real 1 - 4 = -3 and imag 2 + 3 = 5.
    return ko_obj_new_complex(real, real_is_complex ? imag + real2 : real2);
}

static void complex_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    (void)kind;
    const ko_obj_complex_t *o = static_cast<const ko_obj_complex_t *>(KO_OBJ_TO_PTR(o_in));
    // A NaN real part counts as not zero.
    if (!(o->real == 0.0f)) {
        ko_print_str(print, "(");
        ko_print_float(print, o->real, 'g', 0, '\0', -1, 99);
        // The forced plus sign separates the two parts, as in (1+2j); a negative imaginary part
        // brings its own minus.
        ko_print_float(print, o->imag, 'g', KO_PRINT_FLAG_PLUS, '\0', -1, 99);
        ko_print_str(print, "j)");
    } else {
        ko_print_float(print, o->imag, 'g', 0, '\0', -1, 99);
        ko_print_str(print, "j");
    }
}

// Toggles the top bit of the 32-bit pattern, which also turns 0.0 into -0.0. The bit_cast needs
// ko_float_t to be exactly four bytes wide.
static ko_float_t flip_sign(ko_float_t f) {
    return std::bit_cast<ko_float_t>(std::bit_cast<uint32_t>(f) ^ 0x80000000u);
}

static ko_obj_t complex_unary_op(ko_unary_op_t op, ko_obj_t o_in) {
    const ko_obj_complex_t *o = static_cast<const ko_obj_complex_t *>(KO_OBJ_TO_PTR(o_in));
    switch (op) {
        case KO_UNARY_OP_POSITIVE: return o_in;
        case KO_UNARY_OP_NEGATIVE: return ko_obj_new_complex(flip_sign(o->real), flip_sign(o->imag));
        // Written as negated equalities so that a NaN in either part counts as true.
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(!(o->real == 0.0f) || !(o->imag == 0.0f));
        case KO_UNARY_OP_HASH: return ko_obj_new_small_int(ko_obj_float_hash(o->real) ^ ko_obj_float_hash(o->imag));
        case KO_UNARY_OP_ABS: return ko_obj_new_float(sqrtf(o->real * o->real + o->imag * o->imag));
        default: return KO_OBJ_NULL;
    }
}

static ko_obj_t complex_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    const ko_obj_complex_t *lhs = static_cast<const ko_obj_complex_t *>(KO_OBJ_TO_PTR(lhs_in));
    return ko_obj_complex_binary_op(op, lhs->real, lhs->imag, rhs_in);
}

static void complex_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    if (dest[0] != KO_OBJ_NULL) {
        // Stores and deletes are left unanswered: the parts are read-only.
        return;
    }
    const ko_obj_complex_t *self = static_cast<const ko_obj_complex_t *>(KO_OBJ_TO_PTR(self_in));
    if (attr == KO_QSTR_real) {
        dest[0] = ko_obj_new_float(self->real);
    } else if (attr == KO_QSTR_imag) {
        dest[0] = ko_obj_new_float(self->imag);
    }
}

// The right operand is converted before the operator is looked at, so an unsuitable operand yields
// null for every operator, even floor division, which otherwise raises.
ko_obj_t ko_obj_complex_binary_op(ko_binary_op_t op, ko_float_t lhs_real, ko_float_t lhs_imag, ko_obj_t rhs_in) {
    ko_float_t rhs_real, rhs_imag;
    if (!ko_obj_get_complex_maybe(rhs_in, &rhs_real, &rhs_imag)) {
        return KO_OBJ_NULL;
    }
    if (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_INPLACE_POWER) {
        // In-place operators become their plain counterparts by a constant shift, which relies on
        // both runs of the enum keeping the same order.
        op = static_cast<ko_binary_op_t>(op + (KO_BINARY_OP_OR - KO_BINARY_OP_INPLACE_OR));
    }
    const ko_float_t a = lhs_real, b = lhs_imag;
    ko_float_t c = rhs_real, d = rhs_imag;
    switch (op) {
        case KO_BINARY_OP_ADD: return ko_obj_new_complex(a + c, b + d);
        case KO_BINARY_OP_SUBTRACT: return ko_obj_new_complex(a - c, b - d);
        case KO_BINARY_OP_MULTIPLY: return ko_obj_new_complex(c * a - d * b, d * a + c * b);
        case KO_BINARY_OP_FLOOR_DIVIDE: ko_raise_TypeError(KO_ERROR_TEXT("can't truncate-divide a complex number"));
        case KO_BINARY_OP_TRUE_DIVIDE: {
            if (d == 0.0f) {
                if (c == 0.0f) {
                    ko_raise_msg(&ko_type_ZeroDivisionError, KO_ERROR_TEXT("complex divide by zero"));
                }
                // A real divisor scales both parts directly, without the squares of the general
                // case.
                return ko_obj_new_complex(a / c, b / c);
            }
            if (c == 0.0f) {
                // For a purely imaginary divisor, (a + bj) / dj equals b/d - (a/d)j.
                return ko_obj_new_complex(b / d, -a / d);
            }
            // Multiplies by the reciprocal, the conjugate over the squared magnitude. For (1+2j) /
            // (3+4j), n is 25, c becomes 0.12 and d -0.16, giving 0.44+0.08j.
            ko_float_t n = c * c + d * d;
            c = c / n;
            d = -d / n;
            return ko_obj_new_complex(c * a - d * b, d * a + c * b);
        }
        case KO_BINARY_OP_POWER: {
            ko_float_t m = sqrtf(a * a + b * b);
            if (m == 0.0f) {
                // A zero base has no logarithm, so it is settled here: power zero gives 1, a
                // positive real power gives 0, and a negative or complex power raises.
                if (d == 0.0f && c >= 0.0f) {
                    return ko_obj_new_complex(c == 0.0f ? 1.0f : 0.0f, b);
                }
                ko_raise_msg(&ko_type_ZeroDivisionError, KO_ERROR_TEXT("0.0 to a complex power"));
            }
            // Computes exp(power * log(base)) in polar form: e is the magnitude of the result and
            // y its angle. For 1j ** 2, ln is 0 and arg is pi/2, so e is 1 and y is pi, giving -1
            // up to rounding.
            ko_float_t ln = logf(m);
            ko_float_t arg = atan2f(b, a);
            ko_float_t x = c * ln - d * arg;
            ko_float_t y = d * ln + c * arg;
            ko_float_t e = expf(x);
            return ko_obj_new_complex(e * cosf(y), e * sinf(y));
        }
        case KO_BINARY_OP_EQUAL: return ko_obj_new_bool(a == c && b == d);
        default: return KO_OBJ_NULL;
    }
}

// A NaN part makes a complex unequal even to itself, hence KO_TYPEFLAG_MAY_DIFFER_FROM_SELF:
// identity does not prove equality here.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_complex, KO_QSTR_complex,
                         KO_TYPEFLAG_MAY_DIFFER_FROM_SELF | KO_TYPEFLAG_EQ_ACROSS_TYPES, make_new, complex_make_new,
                         print, complex_print, unary_op, complex_unary_op, binary_op, complex_binary_op, attr,
                         complex_attr);
