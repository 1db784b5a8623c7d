// The float type: hashing, construction, printing and arithmetic.
#include "py/objfloat.h"

#include <bit>
#include <cmath>

#include "py/argcheck.h"
#include "py/objcomplex.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

// Gives floats their hash, construction, printing, and unary and binary operators. Binary
// operators enter through float_binary_op, which sends a complex right operand to the complex code
// and the rest to ko_obj_float_binary_op; that converts the right operand, folds in-place
// operators into plain ones and computes in single precision. Floor division and divmod share
// ko_obj_float_divmod, which does not test for a zero divisor, so its callers here raise first.
// Several steps work on the sign bit directly to treat negative zero properly.
ko_int_t ko_obj_float_hash(ko_float_t val) {
    uint32_t bits = std::bit_cast<uint32_t>(val);
    int biased = static_cast<int>((bits >> 23) & 0xff);
    // From 2^31 up a float is an integer too large for a machine int: hash the low 32 bits of its
    // magnitude, negated when negative, as the int of that value does.
    if (biased >= 127 + 31 && biased < 255) {
        // The 24-bit significand counts units of 2^(biased - 150). For 2^31 biased is 158, so
        // 0x800000 shifted by 8 gives 0x80000000. From a shift of 32 on, the low 32 bits are all
        // zero, and shifting a 32-bit word that far would be undefined.
        int shift = biased - 150;
        uint32_t low = shift < 32 ? ((bits & 0x7fffffu) | 0x800000u) << shift : 0;
        return static_cast<ko_int_t>((bits & 0x80000000u) ? 0u - low : low);
    }
    return ko_float_hash(val);
}

// fmodf gives a remainder with the sign of the dividend, so when the signs differ the divisor is
// added and the quotient lowered by one. For -7 and 2, mod is -1 and div -3, which become 1 and
// -4.
void ko_obj_float_divmod(ko_float_t *x, ko_float_t *y) {
    ko_float_t mod = fmodf(*x, *y);
    ko_float_t div = (*x - mod) / *y;
    if (mod == 0.0f) {
        // An exact division still gives a signed zero: the modulo takes the divisor's sign.
        mod = copysignf(0.0f, *y);
    } else if ((mod < 0.0f && !(*y < 0.0f)) || (*y < 0.0f && !(mod < 0.0f))) {
        mod += *y;
        div -= 1.0f;
    }
    ko_float_t floordiv;
    if (div != 0.0f) {
        floordiv = floorf(div);
        // The division may leave a quotient just below an integer.
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    } else {
        // A zero quotient keeps the sign of the true quotient, so -0.0 by 2.0 gives -0.0.
        floordiv = copysignf(0.0f, *x / *y);
    }
    *x = floordiv;
    *y = mod;
}

// Builds the value from 16-bit pieces, each of which a float holds exactly; the scale factors are
// powers of two, so rounding can occur only in the additions.
ko_float_t uint64_to_float(uint64_t ui64) {
    auto half = [](uint32_t h) {
        return static_cast<ko_float_t>(h >> 16) * 65536.0f + static_cast<ko_float_t>(h & 0xffffu);
    };
    return half(static_cast<uint32_t>(ui64 >> 32)) * 4294967296.0f + half(static_cast<uint32_t>(ui64));
}

static ko_obj_t float_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type_in;
    ko_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ko_obj_new_float(0.0f);
    }
    ko_obj_t x = args[0];
    ko_buffer_info_t bufinfo;
    // Text is tried first and parsed over its given length; anything else must be a number.
    if (ko_obj_get_number_text(x, &bufinfo)) {
        return ko_parse_num_float(static_cast<const char *>(bufinfo.buf), bufinfo.len, false, nullptr);
    }
    if (ko_obj_is_float(x)) {
        return x;
    }
    return ko_obj_new_float(ko_obj_get_float(x));
}

static void float_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    (void)kind;
    // The print kind is ignored, so a float prints the same way for each kind.
    ko_print_float(print, ko_obj_float_get(o_in), 'g', KO_PRINT_FLAG_POINT, '\0', -1, 99);
}

// Clearing the sign bit also handles negative zero and NaN, which a comparison with zero would
// miss.
static ko_float_t float_abs(ko_float_t val) {
    uint32_t bits = std::bit_cast<uint32_t>(val);
    return std::bit_cast<ko_float_t>(bits & 0x7fffffffu);
}

static ko_obj_t float_unary_op(ko_unary_op_t op, ko_obj_t o_in) {
    ko_float_t val = ko_obj_float_get(o_in);
    switch (op) {
        case KO_UNARY_OP_POSITIVE: return o_in;
        case KO_UNARY_OP_NEGATIVE:
            // Flipping the sign bit turns 0.0 into -0.0, whereas subtracting from zero would give
            // 0.0.
            return ko_obj_new_float(std::bit_cast<ko_float_t>(std::bit_cast<uint32_t>(val) ^ 0x80000000u));
        // NaN differs from zero and so counts as true.
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(val != 0.0f);
        case KO_UNARY_OP_HASH: return ko_obj_new_small_int(ko_obj_float_hash(val));
        case KO_UNARY_OP_ABS:
            // The sign bit is tested rather than val < 0, so that -0.0 becomes 0.0.
            if (!std::signbit(val)) {
                return o_in;
            }
            return ko_obj_new_float(float_abs(val));
        default: return KO_OBJ_NULL;
    }
}

static ko_obj_t float_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    ko_float_t lhs_val = ko_obj_float_get(lhs_in);
    if (ko_obj_is_exact_type(rhs_in, &ko_type_complex)) {
        // The left operand joins complex arithmetic with a zero imaginary part.
        return ko_obj_complex_binary_op(op, lhs_val, 0.0f, rhs_in);
    }
    return ko_obj_float_binary_op(op, lhs_val, rhs_in);
}

ko_obj_t ko_obj_float_binary_op(ko_binary_op_t op, ko_float_t lhs_val, ko_obj_t rhs_in) {
    ko_float_t rhs_val;
    if (!ko_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return KO_OBJ_NULL;
    }
    if (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_INPLACE_POWER) {
        // Moves an in-place operator to its plain counterpart by a fixed distance, which needs
        // both groups in the enum to keep the same order.
        op = static_cast<ko_binary_op_t>(op + (KO_BINARY_OP_OR - KO_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case KO_BINARY_OP_LESS: return ko_obj_new_bool(lhs_val < rhs_val);
        case KO_BINARY_OP_MORE: return ko_obj_new_bool(lhs_val > rhs_val);
        case KO_BINARY_OP_EQUAL: return ko_obj_new_bool(lhs_val == rhs_val);
        case KO_BINARY_OP_LESS_EQUAL: return ko_obj_new_bool(lhs_val <= rhs_val);
        case KO_BINARY_OP_MORE_EQUAL: return ko_obj_new_bool(lhs_val >= rhs_val);
        case KO_BINARY_OP_ADD: return ko_obj_new_float(lhs_val + rhs_val);
        case KO_BINARY_OP_SUBTRACT: return ko_obj_new_float(lhs_val - rhs_val);
        case KO_BINARY_OP_MULTIPLY: return ko_obj_new_float(lhs_val * rhs_val);
        case KO_BINARY_OP_TRUE_DIVIDE:
            // This comparison also catches -0.0.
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
            // The same sign correction as in ko_obj_float_divmod, without the quotient: 7 modulo
            // -2 gives 1 from fmodf, then 1 + -2 = -1.
            ko_float_t r = fmodf(lhs_val, rhs_val);
            if (r == 0.0f) {
                r = copysignf(0.0f, rhs_val);
            } else if ((r < 0.0f && !(rhs_val < 0.0f)) || (rhs_val < 0.0f && !(r < 0.0f))) {
                r += rhs_val;
            }
            return ko_obj_new_float(r);
        }
        case KO_BINARY_OP_POWER:
            // Zero to the power of minus infinity is let through to powf, which gives infinity.
            if (lhs_val == 0.0f && rhs_val < 0.0f && std::isfinite(rhs_val)) {
                ko_raise_ZeroDivisionError();
            }
            // A negative base to a fractional power is a complex number; infinities count as integral.
            if (lhs_val < 0.0f && floorf(rhs_val) != rhs_val && !std::isnan(rhs_val)) {
                return ko_obj_complex_binary_op(KO_BINARY_OP_POWER, lhs_val, 0.0f, rhs_in);
            }
            return ko_obj_new_float(powf(lhs_val, rhs_val));
        case KO_BINARY_OP_DIVMOD: {
            if (rhs_val == 0.0f) {
                ko_raise_ZeroDivisionError();
            }
            // Both locals are overwritten, so the tuple holds quotient then modulo: -7.0 and 2.0
            // give (-4.0, 1.0).
            ko_obj_float_divmod(&lhs_val, &rhs_val);
            ko_obj_t items[2] = {ko_obj_new_float(lhs_val), ko_obj_new_float(rhs_val)};
            return ko_obj_new_tuple(2, items);
        }
        default: return KO_OBJ_NULL;
    }
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_float, KO_QSTR_float,
                         KO_TYPEFLAG_JSON | KO_TYPEFLAG_EQ_ACROSS_TYPES | KO_TYPEFLAG_MAY_DIFFER_FROM_SELF, make_new,
                         float_make_new, print, float_print, unary_op, float_unary_op, binary_op, float_binary_op);
