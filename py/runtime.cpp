// The runtime: operators, exception matching, start-up, names, calls, unpacking, attribute and method lookup.
#include "py/runtime.h"

#include <cstdarg>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/builtin.h"
#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/objstaticmethod.h"

// Carries out the dynamic operations of running Python code: raising, operators, name access,
// calls, unpacking and attribute lookup. A binary operator tries its int paths, then the type slot
// of an operand, then the reflected and iterating fallbacks, and otherwise raises TypeError. A
// slot without an answer reports null, which moves control to the next step. Names live in the
// locals and globals dicts that ko_init sets up, so it has to run first. Method lookup yields a
// function and self pair, which the method call takes as the head of its argument array.
void ko_raise_o(ko_obj_t exc) {
    nlr_jump(exc);
}

// ---- Operators ------------------------------------------------------------------------------

const uint8_t ko_unary_op_method_name[KO_UNARY_OP_NUM_RUNTIME] = {
    KO_QSTR___pos__,  KO_QSTR___neg__, KO_QSTR___invert__, KO_QSTRnull,       KO_QSTR___bool__,    KO_QSTR___len__,
    KO_QSTR___hash__, KO_QSTR___abs__, KO_QSTR___int__,    KO_QSTR___float__, KO_QSTR___complex__, KO_QSTRnull,
};

// Indexed by operation number, so the entries must keep the order of ko_binary_op_t. The in-place,
// plain and reverse runs hold the same 13 operators in the same order, apart from divmod and
// containment after the plain ones, which lets the code below turn one form into another by a
// fixed distance. Entries are bytes, so each name listed needs a number below 256.
const uint8_t ko_binary_op_method_name[KO_BINARY_OP_REVERSE_POWER + 1] = {
    KO_QSTR___lt__,
    KO_QSTR___gt__,
    KO_QSTR___eq__,
    KO_QSTR___le__,
    KO_QSTR___ge__,
    KO_QSTR___ne__,
    KO_QSTRnull,
    KO_QSTRnull,
    KO_QSTRnull,
    // in-place
    KO_QSTRnull,
    KO_QSTRnull,
    KO_QSTRnull,
    KO_QSTRnull,
    KO_QSTRnull,
    KO_QSTR___iadd__,
    KO_QSTR___isub__,
    KO_QSTRnull,
    KO_QSTRnull,
    KO_QSTRnull,
    KO_QSTRnull,
    KO_QSTRnull,
    KO_QSTRnull,
    // plain
    KO_QSTR___or__,
    KO_QSTR___xor__,
    KO_QSTR___and__,
    KO_QSTR___lshift__,
    KO_QSTR___rshift__,
    KO_QSTR___add__,
    KO_QSTR___sub__,
    KO_QSTR___mul__,
    KO_QSTR___matmul__,
    KO_QSTR___floordiv__,
    KO_QSTR___truediv__,
    KO_QSTR___mod__,
    KO_QSTR___pow__,
    KO_QSTR___divmod__,
    KO_QSTR___contains__,
    // reverse
    KO_QSTR___ror__,
    KO_QSTR___rxor__,
    KO_QSTR___rand__,
    KO_QSTR___rlshift__,
    KO_QSTR___rrshift__,
    KO_QSTR___radd__,
    KO_QSTR___rsub__,
    KO_QSTR___rmul__,
    KO_QSTR___rmatmul__,
    KO_QSTR___rfloordiv__,
    KO_QSTR___rtruediv__,
    KO_QSTR___rmod__,
    KO_QSTR___rpow__,
};

// Every unary operation but the negation of an int.
[[gnu::noinline]] static ko_obj_t unary_op_general(ko_unary_op_t op, ko_obj_t arg) {
    // The answer is a bool whatever the operand's type, so it is settled before the type is looked
    // at.
    if (op == KO_UNARY_OP_NOT) {
        return ko_obj_new_bool(!ko_obj_is_true(arg));
    }
    if (ko_obj_is_small_int(arg)) {
        ko_int_t val = ko_obj_small_int_value(arg);
        switch (op) {
            case KO_UNARY_OP_BOOL: return ko_obj_new_bool(val != 0);
            case KO_UNARY_OP_HASH:
            case KO_UNARY_OP_POSITIVE:
            case KO_UNARY_OP_INT_MAYBE: return arg;
            case KO_UNARY_OP_NEGATIVE:
                // The smallest small int has no small counterpart: its negation is one past
                // KO_SMALL_INT_MAX, so ko_obj_new_int has to pick the representation. The absolute
                // value below meets the same edge.
                return val != KO_SMALL_INT_MIN ? ko_obj_new_small_int(-val) : ko_obj_new_int(-val);
            case KO_UNARY_OP_ABS: return val >= 0 ? arg : ko_obj_new_int(-val);
            // ~val equals -val - 1, which maps the small-int range onto itself, so no range check
            // is needed: 5 gives -6, and the smallest value gives the largest.
            case KO_UNARY_OP_INVERT: return ko_obj_new_small_int(~val);
            case KO_UNARY_OP_FLOAT_MAYBE:
            case KO_UNARY_OP_COMPLEX_MAYBE: return KO_OBJ_NULL;
            default: break;  // LEN and SIZEOF have no small-int answer
        }
    } else if (op == KO_UNARY_OP_NEGATIVE && ko_obj_is_exact_type(arg, &ko_type_int)) {
        return ko_obj_int_negate(arg);
    } else if (op == KO_UNARY_OP_HASH &&
               (ko_obj_is_qstr(arg) ||
                (KO_OBJ_TYPE_HAS_SLOT(ko_obj_get_type(arg), binary_op) &&
                 KO_OBJ_TYPE_GET_SLOT(ko_obj_get_type(arg), binary_op) == ko_obj_str_binary_op))) {
        if (ko_obj_is_qstr(arg)) {
            return ko_obj_new_small_int(static_cast<ko_int_t>(qstr_hash(ko_obj_qstr_value(arg))));
        }
        // Sharing the str operator slot is taken to mean sharing the ko_obj_str_t layout, as the
        // hash field is read directly. A type that reuses that slot must therefore have this
        // layout.
        size_t h = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(arg))->hash;
        // A stored hash of 0 means it has not been computed, so it is worked out from the text
        // here. The result is not written back.
        if (h == 0) {
            size_t len;
            const char *data = ko_obj_str_get_data_no_check(arg, &len);
            h = qstr_compute_hash(reinterpret_cast<const uint8_t *>(data), len);
        }
        return ko_obj_new_small_int(static_cast<ko_int_t>(h));
    } else {
        const ko_obj_type_t *type = ko_obj_get_type(arg);
        if (KO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            ko_obj_t result = KO_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
            // Null means the slot does not handle op, and control falls to the defaults below. A
            // type that has this slot but gives no hash ends in the TypeError, because the
            // identity hash is kept for types without the slot.
            if (result != KO_OBJ_NULL) {
                return result;
            }
        } else if (op == KO_UNARY_OP_HASH) {
            // Objects without operators hash by identity; the word's top bit is lost.
            return KO_OBJ_FROM_WORD((KO_OBJ_WORD(arg) << 1) | 1);
        }
    }
    // Python's default: an object that defines neither truth nor length counts as true.
    if (op == KO_UNARY_OP_BOOL) {
        return ko_const_true;
    }
    // The MAYBE operations ask whether a conversion exists, so "no" is a null for the caller to
    // act on, not an error.
    if (op == KO_UNARY_OP_INT_MAYBE || op == KO_UNARY_OP_FLOAT_MAYBE || op == KO_UNARY_OP_COMPLEX_MAYBE) {
        return KO_OBJ_NULL;
    }
    ko_raise_TypeError_varg(KO_ERROR_TEXT("unsupported type for %q: '%s'"),
                            static_cast<qstr>(ko_unary_op_method_name[op]), ko_obj_get_type_str(arg));
}

// Negation of ints, which needs no frame here, and then the rest.
ko_obj_t ko_unary_op(ko_unary_op_t op, ko_obj_t arg) {
    if (op == KO_UNARY_OP_NEGATIVE) {
        if (ko_obj_is_small_int(arg)) {
            const ko_int_t val = ko_obj_small_int_value(arg);
            // The smallest value is let through to the general path, since its negation needs an
            // int object.
            if (val != KO_SMALL_INT_MIN) {
                return ko_obj_new_small_int(-val);
            }
        } else if (ko_obj_is_exact_type(arg, &ko_type_int)) {
            return ko_obj_int_negate(arg);
        }
    }
    return unary_op_general(op, arg);
}

// Reports the operands in the order given, so a caller that has swapped them must swap them back
// first.
[[noreturn]] static void unsupported_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    ko_raise_TypeError_varg(
        KO_ERROR_TEXT("unsupported types for %q: '%q', '%q'"), static_cast<qstr>(ko_binary_op_method_name[op]),
        static_cast<qstr>(ko_obj_get_type(lhs)->name), static_cast<qstr>(ko_obj_get_type(rhs)->name));
}

// Two small ints, inline. Returns null to hand the operation on with a promoted left operand.
static ko_obj_t small_int_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs, ko_obj_t *promoted) {
    ko_int_t lhs_val = ko_obj_small_int_value(lhs);
    ko_int_t rhs_val = ko_obj_small_int_value(rhs);
    ko_binary_op_t plain = op;
    // Ints are immutable, so the in-place forms share the cases of the plain ones. op itself is
    // kept unchanged, because the float operator and the error message are given the operation as
    // asked.
    if (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_INPLACE_POWER) {
        plain = static_cast<ko_binary_op_t>(op + (KO_BINARY_OP_OR - KO_BINARY_OP_INPLACE_OR));
    }
    switch (plain) {
        case KO_BINARY_OP_LESS: return ko_obj_new_bool(lhs_val < rhs_val);
        case KO_BINARY_OP_MORE: return ko_obj_new_bool(lhs_val > rhs_val);
        case KO_BINARY_OP_LESS_EQUAL: return ko_obj_new_bool(lhs_val <= rhs_val);
        case KO_BINARY_OP_MORE_EQUAL: return ko_obj_new_bool(lhs_val >= rhs_val);
        case KO_BINARY_OP_OR: return ko_obj_new_small_int(lhs_val | rhs_val);
        case KO_BINARY_OP_XOR: return ko_obj_new_small_int(lhs_val ^ rhs_val);
        case KO_BINARY_OP_AND: return ko_obj_new_small_int(lhs_val & rhs_val);
        case KO_BINARY_OP_LSHIFT:
            if (rhs_val < 0) {
                ko_raise_ValueError(KO_ERROR_TEXT("negative shift count"));
            }
            // The limits are shifted down rather than the value up, so the test cannot overflow:
            // for a count of 4, lhs_val may be at most KO_SMALL_INT_MAX >> 4. Counts above 31 are
            // caught first, as shifting a 32-bit value by 32 or more is undefined.
            if (rhs_val > 31 || lhs_val > (KO_SMALL_INT_MAX >> rhs_val) || lhs_val < (KO_SMALL_INT_MIN >> rhs_val)) {
                *promoted = ko_obj_new_int_from_ll(lhs_val);
                return KO_OBJ_NULL;
            }
            // Shifting as unsigned avoids a left shift of a negative signed value, which is
            // undefined before C++20. The test above has made sure that the result fits: -3 << 2
            // gives -12.
            return ko_obj_new_int(static_cast<ko_int_t>(static_cast<uint32_t>(lhs_val) << rhs_val));
        case KO_BINARY_OP_RSHIFT:
            if (rhs_val < 0) {
                ko_raise_ValueError(KO_ERROR_TEXT("negative shift count"));
            }
            // A count of 31 already leaves nothing but the sign, so larger ones are cut to it: 7
            // >> 40 gives 0 and -7 >> 40 gives -1.
            return ko_obj_new_small_int(lhs_val >> (rhs_val > 31 ? 31 : rhs_val));
        // A small int gives up at least one bit of the word to its tag, so a sum or difference of
        // two cannot overflow ko_int_t. ko_obj_new_int then decides whether the result is still
        // small.
        case KO_BINARY_OP_ADD: return ko_obj_new_int(lhs_val + rhs_val);
        case KO_BINARY_OP_SUBTRACT: return ko_obj_new_int(lhs_val - rhs_val);
        case KO_BINARY_OP_MULTIPLY: {
            ko_int_t res;
            if (ko_mul_ko_int_t_overflow(lhs_val, rhs_val, &res)) {
                // Two small ints multiply exactly in 64 bits.
                return ko_obj_new_int_from_ll(static_cast<long long>(lhs_val) * rhs_val);
            }
            return ko_obj_new_int(res);
        }
        case KO_BINARY_OP_FLOOR_DIVIDE:
            if (rhs_val == 0) {
                ko_raise_ZeroDivisionError();
            }
            return ko_obj_new_int(ko_small_int_floor_divide(lhs_val, rhs_val));
        case KO_BINARY_OP_TRUE_DIVIDE:
            if (rhs_val == 0) {
                ko_raise_ZeroDivisionError();
            }
            return ko_obj_new_float(static_cast<ko_float_t>(lhs_val) / static_cast<ko_float_t>(rhs_val));
        case KO_BINARY_OP_MODULO:
            if (rhs_val == 0) {
                ko_raise_ZeroDivisionError();
            }
            return ko_obj_new_int(ko_small_int_modulo(lhs_val, rhs_val));
        case KO_BINARY_OP_POWER: {
            if (rhs_val < 0) {
                // A negative exponent leads to a fraction, so the float operator takes over with
                // the left operand converted.
                return ko_obj_float_binary_op(op, static_cast<ko_float_t>(lhs_val), rhs);
            }
            ko_int_t ans = 1;
            ko_int_t base = lhs_val;
            ko_int_t exp = rhs_val;
            // Exponentiation by squaring: ans gathers the powers whose bit is set in exp. For 3 **
            // 5, ans becomes 3, base goes to 9 and then 81, and ans ends at 3 * 81 = 243. An
            // exponent of 0 skips the loop and gives 1.
            while (exp > 0) {
                if (exp & 1) {
                    // Overflow throws the partial result away. The caller starts again from the
                    // original left operand as an int object, so it does not matter what ans holds
                    // by then.
                    if (ko_mul_ko_int_t_overflow(ans, base, &ans)) {
                        *promoted = ko_obj_new_int_from_ll(lhs_val);
                        return KO_OBJ_NULL;
                    }
                }
                // Leaves before base is squared once more. That square would not be used, yet it
                // could overflow and push a result that fits onto the slower int object path.
                if (exp == 1) {
                    break;
                }
                exp /= 2;
                if (ko_mul_ko_int_t_overflow(base, base, &base)) {
                    *promoted = ko_obj_new_int_from_ll(lhs_val);
                    return KO_OBJ_NULL;
                }
            }
            return ko_obj_new_int(ans);
        }
        case KO_BINARY_OP_DIVMOD: {
            if (rhs_val == 0) {
                ko_raise_ZeroDivisionError();
            }
            // The quotient needs ko_obj_new_int, because the smallest small int divided by -1 is
            // one too large to be small. The remainder is smaller in magnitude than the divisor,
            // so it fits.
            ko_obj_t items[2] = {ko_obj_new_int(ko_small_int_floor_divide(lhs_val, rhs_val)),
                                 ko_obj_new_small_int(ko_small_int_modulo(lhs_val, rhs_val))};
            return ko_obj_new_tuple(2, items);
        }
        default: unsupported_binary_op(op, lhs, rhs);
    }
}

// The left operand's own slot, or null when it has none or answers null.
static inline ko_obj_t binary_op_slot(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    const ko_obj_type_t *type = ko_obj_get_type(lhs);
    if (KO_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        return KO_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
    }
    return KO_OBJ_NULL;
}

// The left operand's slot has answered null for op: an in-place operation falls back to the plain
// one, a plain one to the reflected one on the right operand; then containment or an error.
[[gnu::noinline]] static ko_obj_t binary_op_fallback(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    // For x += y with no answer from either side, __add__ is asked of x, then __radd__ of y with
    // the operands swapped, then the swap is undone and the loop ends. Comparisons, divmod and
    // containment match neither range and leave at once. The steps between forms are fixed
    // distances, so the runs of the enum must stay parallel.
    for (;;) {
        if (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_INPLACE_POWER) {
            op = static_cast<ko_binary_op_t>(op + (KO_BINARY_OP_OR - KO_BINARY_OP_INPLACE_OR));
        } else if (op >= KO_BINARY_OP_OR && op <= KO_BINARY_OP_POWER) {
            op = static_cast<ko_binary_op_t>(op + (KO_BINARY_OP_REVERSE_OR - KO_BINARY_OP_OR));
            ko_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            // Restores the plain operation and the operand order, so that the error speaks of
            // __add__ with x on the left instead of __radd__ with y.
            if (op >= KO_BINARY_OP_REVERSE_OR && op <= KO_BINARY_OP_REVERSE_POWER) {
                op = static_cast<ko_binary_op_t>(op - (KO_BINARY_OP_REVERSE_OR - KO_BINARY_OP_OR));
                ko_obj_t t = lhs;
                lhs = rhs;
                rhs = t;
            }
            break;
        }
        ko_obj_t result = binary_op_slot(op, lhs, rhs);
        if (result != KO_OBJ_NULL) {
            return result;
        }
    }

    if (op == KO_BINARY_OP_LESS || op == KO_BINARY_OP_MORE || op == KO_BINARY_OP_LESS_EQUAL ||
        op == KO_BINARY_OP_MORE_EQUAL || op == KO_BINARY_OP_DIVMOD) {
        // Orderings and divmod have no reflected retry, but an instance whose class leaves the
        // mirrored operation to its native base (a subclass of int, float, str...) takes part by its
        // native part.
        ko_binary_op_t mirrored = op == KO_BINARY_OP_DIVMOD       ? op
                                  : op == KO_BINARY_OP_LESS       ? KO_BINARY_OP_MORE
                                  : op == KO_BINARY_OP_MORE       ? KO_BINARY_OP_LESS
                                  : op == KO_BINARY_OP_LESS_EQUAL ? KO_BINARY_OP_MORE_EQUAL
                                                                  : KO_BINARY_OP_LESS_EQUAL;
        // The mirrored operation is the one that rhs would have to define: a < b is the same
        // question as b > a. Divmod has no mirror and is passed as it stands. Null means that rhs
        // offers no native part.
        ko_obj_t native = ko_obj_instance_native_operand(mirrored, rhs);
        if (native != KO_OBJ_NULL) {
            // Starts over from the top with the native value, so that the int and float paths get
            // their turn on it.
            return ko_binary_op(op, lhs, native);
        }
    }

    // The container is on the left here. Having given no answer itself, it is iterated and its
    // items are compared one by one, stopping at the first equal one. An endless iterator without
    // a match therefore does not return.
    if (op == KO_BINARY_OP_CONTAINS) {
        ko_obj_iter_buf_t iter_buf;
        ko_obj_t iter = ko_getiter(lhs, &iter_buf);
        ko_obj_t next;
        while ((next = ko_iternext(iter)) != KO_OBJ_NULL) {
            if (ko_obj_equal(next, rhs)) {
                return ko_const_true;
            }
        }
        return ko_const_false;
    }
    unsupported_binary_op(op, lhs, rhs);
}

// The left operand's slot, then the fallbacks when it answers null.
static inline ko_obj_t binary_op_from_slot(const ko_obj_type_t *type, ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    if (KO_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        ko_obj_t result = KO_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
        if (result != KO_OBJ_NULL) {
            return result;
        }
    }
    return binary_op_fallback(op, lhs, rhs);
}

// An except clause's test of the raised exception against a class or a tuple of classes.
static ko_obj_t exception_match(ko_obj_t lhs, ko_obj_t rhs) {
    // A built-in exception caught by its own class, the commonest case, matches at once.
    const ko_obj_type_t *type = ko_obj_get_type(lhs);
    // Equal types alone are not enough: an object that is no exception, tested against its own
    // class, would match too. The native exception test keeps that case for the error below.
    if (KO_OBJ_FROM_PTR(type) == rhs && ko_obj_exception_type_is_native(type)) {
        return ko_const_true;
    }
    if (ko_obj_is_exception_type(rhs)) {
        // An instance of exactly the clause's class is an exception instance that matches.
        if (KO_OBJ_FROM_PTR(ko_obj_get_type(lhs)) == rhs) {
            return ko_const_true;
        }
        return ko_obj_new_bool(ko_obj_exception_match(lhs, rhs));
    }
    if (ko_obj_is_exact_type(rhs, &ko_type_tuple)) {
        const ko_obj_tuple_t *t = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(rhs));
        for (size_t i = 0; i < t->len; ++i) {
            // Members are checked one at a time and just up to the first match, so an unsuitable
            // member behind a matching one raises nothing. An empty tuple matches nothing.
            if (!ko_obj_is_exception_type(t->items[i])) {
                unsupported_binary_op(KO_BINARY_OP_EXCEPTION_MATCH, lhs, t->items[i]);
            }
            if (ko_obj_exception_match(lhs, t->items[i])) {
                return ko_const_true;
            }
        }
        return ko_const_false;
    }
    unsupported_binary_op(KO_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
}

// The complete path, for whatever ko_binary_op and binary_op_dispatch did not settle. Identity,
// equality and exception matching have their own rules and come first; then a small int on the
// left is combined with another number; what remains goes to the slot of the left operand and its
// fallbacks.
[[gnu::noinline]] static ko_obj_t binary_op_general(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    if (op == KO_BINARY_OP_IS) {
        return ko_obj_new_bool(lhs == rhs);
    }
    if (op == KO_BINARY_OP_EQUAL || op == KO_BINARY_OP_NOT_EQUAL) {
        return ko_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == KO_BINARY_OP_EXCEPTION_MATCH) {
        return exception_match(lhs, rhs);
    }
    if (ko_obj_is_small_int(lhs)) {
        if (ko_obj_is_small_int(rhs)) {
            // Containment and matrix multiplication have no meaning between two ints. The range
            // test also refuses the reverse operations, which are numbered after CONTAINS.
            if (op == KO_BINARY_OP_IN || op == KO_BINARY_OP_MAT_MULTIPLY || op == KO_BINARY_OP_INPLACE_MAT_MULTIPLY ||
                op >= KO_BINARY_OP_CONTAINS) {
                unsupported_binary_op(op, lhs, rhs);
            }
            ko_obj_t promoted = KO_OBJ_NULL;
            ko_obj_t result = small_int_binary_op(op, lhs, rhs, &promoted);
            if (result != KO_OBJ_NULL) {
                return result;
            }
            // The result did not fit or could not be computed in a word, so the operation is
            // repeated below through the int slot. Just the left operand is promoted, and op is
            // still the one asked for. 1 << 40 takes this way.
            lhs = promoted;
        } else if (ko_obj_is_float(rhs)) {
            // The float operator takes its left operand as a raw float, so the int needs no float
            // object. Its null has no further fallback here and becomes the TypeError.
            ko_obj_t result = ko_obj_float_binary_op(op, static_cast<ko_float_t>(ko_obj_small_int_value(lhs)), rhs);
            if (result == KO_OBJ_NULL) {
                unsupported_binary_op(op, lhs, rhs);
            }
            return result;
        } else if (ko_obj_is_exact_type(rhs, &ko_type_complex)) {
            ko_obj_t result =
                ko_obj_complex_binary_op(op, static_cast<ko_float_t>(ko_obj_small_int_value(lhs)), 0.0f, rhs);
            if (result == KO_OBJ_NULL) {
                unsupported_binary_op(op, lhs, rhs);
            }
            return result;
        }
    }

    // "x in y" is a question to y, so the operands trade places and the container ends up on the
    // left. The swap waits until here because the small-int branches above test the left operand
    // as written.
    if (op == KO_BINARY_OP_IN) {
        op = KO_BINARY_OP_CONTAINS;
        ko_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }

    return binary_op_from_slot(ko_obj_get_type(lhs), op, lhs, rhs);
}

// The operations for which a heap object's own slot is the first thing the general path asks:
// arithmetic, in place or not, and the orderings.
static constexpr bool slot_first(int op) {
    // INPLACE_OR to POWER is one unbroken run that holds the in-place and the plain operators.
    // Divmod, containment and the reverse operations lie outside it and take the general path.
    return (op >= KO_BINARY_OP_INPLACE_OR && op <= KO_BINARY_OP_POWER) || op == KO_BINARY_OP_LESS ||
           op == KO_BINARY_OP_MORE || op == KO_BINARY_OP_LESS_EQUAL || op == KO_BINARY_OP_MORE_EQUAL;
}
// Filled at compile time, so dispatch pays for one table load instead of the comparisons in
// slot_first. The size follows IS_NOT, which is why dispatch tests that bound before it reads the
// table.
static constexpr struct slot_first_table_t {
    bool at[KO_BINARY_OP_IS_NOT + 1];
    constexpr slot_first_table_t() : at() {
        for (int op = 0; op <= KO_BINARY_OP_IS_NOT; ++op) {
            at[op] = slot_first(op);
        }
    }
} slot_first_table;

// The rest of ko_binary_op, after its int paths.
[[gnu::always_inline]] static inline ko_obj_t binary_op_dispatch(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    if (ko_obj_is_obj(lhs)) {
        if (static_cast<unsigned>(op) <= KO_BINARY_OP_IS_NOT && slot_first_table.at[op]) {
            // The type is read straight from the object header, which is valid because lhs is
            // known to be a heap object at this point.
            return binary_op_from_slot(static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(lhs))->type, op, lhs, rhs);
        }
        if (op == KO_BINARY_OP_EXCEPTION_MATCH) {
            return exception_match(lhs, rhs);
        }
    } else if (ko_obj_is_small_int(lhs)) {
        if (ko_obj_is_small_int(rhs)) {
            // Sums from native code (sum(), accumulators) take the small-int add first.
            if (op == KO_BINARY_OP_ADD || op == KO_BINARY_OP_INPLACE_ADD) {
                // The sum cannot overflow ko_int_t, so it is computed first and checked
                // afterwards. One that does not fit a small int goes on to binary_op_general,
                // which makes an int object.
                ko_int_t r = ko_obj_small_int_value(lhs) + ko_obj_small_int_value(rhs);
                if (KO_SMALL_INT_FITS(r)) {
                    return ko_obj_new_small_int(r);
                }
            }
        }
    }
    // Float and complex are kept out because the general path hands a small int that meets one of
    // them to the float or complex operator. For the rest the container moves to the left, where
    // its slot expects to find itself.
    if (op == KO_BINARY_OP_IN && ko_obj_is_obj(rhs) && !ko_obj_is_float(rhs) &&
        !ko_obj_is_exact_type(rhs, &ko_type_complex)) {
        // Membership in a container asks the container, with no special case of the left operand.
        return binary_op_from_slot(static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(rhs))->type, KO_BINARY_OP_CONTAINS,
                                   rhs, lhs);
    }
    return binary_op_general(op, lhs, rhs);
}

// What the front of ko_binary_op does when two ints meet, at least one of them an int object; for
// two small ints it only takes products. SLOT sends the operation to the int slot, which is asked
// first for these and answers them all.
enum : uint8_t { INT_FRONT_NONE, INT_FRONT_ADD, INT_FRONT_SUB, INT_FRONT_MUL, INT_FRONT_COMPARE, INT_FRONT_SLOT };
// Entries start at zero, so operations not assigned below, such as IN, IS and DIVMOD, read as
// INT_FRONT_NONE and skip the front paths. The order of the assignments matters: the first loop
// marks the in-place and plain run as SLOT, and later lines overwrite parts of it. ko_binary_op
// reads the table without a bounds test, so operation numbers must stay below 256.
static constexpr struct int_front_table_t {
    uint8_t at[256];
    constexpr int_front_table_t() : at() {
        for (int op = KO_BINARY_OP_INPLACE_OR; op <= KO_BINARY_OP_POWER; ++op) {
            at[op] = INT_FRONT_SLOT;
        }
        for (int op = KO_BINARY_OP_LESS; op <= KO_BINARY_OP_NOT_EQUAL; ++op) {
            at[op] = INT_FRONT_COMPARE;
        }
        at[KO_BINARY_OP_ADD] = at[KO_BINARY_OP_INPLACE_ADD] = INT_FRONT_ADD;
        at[KO_BINARY_OP_SUBTRACT] = at[KO_BINARY_OP_INPLACE_SUBTRACT] = INT_FRONT_SUB;
        at[KO_BINARY_OP_MULTIPLY] = at[KO_BINARY_OP_INPLACE_MULTIPLY] = INT_FRONT_MUL;
        // The int slot has no answer of its own for these.
        at[KO_BINARY_OP_MAT_MULTIPLY] = at[KO_BINARY_OP_INPLACE_MAT_MULTIPLY] = INT_FRONT_NONE;
    }
} int_front_table;

ko_obj_t ko_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    // Int operations go to their int paths first. A product of two small ints that reaches here is
    // one the interpreter found too big for a small int.
    if (ko_obj_is_obj(lhs)) {
        // The exact type is required. An instance of a subclass of int may have its own operators,
        // so it must go through dispatch instead.
        if (static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(lhs))->type == &ko_type_int) {
            const unsigned kind = int_front_table.at[op];
            if (ko_obj_is_small_int(rhs)) {
                if (kind == INT_FRONT_ADD) {
                    return ko_obj_int_add_small(lhs, rhs);
                }
                if (kind == INT_FRONT_SUB) {
                    return ko_obj_int_sub_small(lhs, rhs);
                }
                if (kind == INT_FRONT_MUL) {
                    return ko_obj_int_mul_small(lhs, rhs);
                }
                if (kind == INT_FRONT_COMPARE) {
                    return ko_obj_int_compare(op, lhs, rhs);
                }
                if (kind != INT_FRONT_NONE) {
                    return ko_obj_int_binary_op(op, lhs, rhs);
                }
            } else if (ko_obj_is_obj(rhs) &&
                       static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(rhs))->type == &ko_type_int) {
                if (kind == INT_FRONT_COMPARE) {
                    return ko_obj_int_compare_objects(op, lhs, rhs);
                }
                if (kind == INT_FRONT_ADD) {
                    return ko_obj_int_add_objects(lhs, rhs);
                }
                if (kind == INT_FRONT_SUB) {
                    return ko_obj_int_sub_objects(lhs, rhs);
                }
                // Products of two int objects have no front function of their own and go to the
                // int slot with the remaining arithmetic.
                if (kind != INT_FRONT_NONE) {
                    return ko_obj_int_binary_op(op, lhs, rhs);
                }
            }
        }
    } else if (ko_obj_is_small_int(lhs)) {
        if (ko_obj_is_small_int(rhs)) {
            if (op == KO_BINARY_OP_MULTIPLY || op == KO_BINARY_OP_INPLACE_MULTIPLY) {
                return ko_obj_int_small_product(lhs, rhs);
            }
        } else if (ko_obj_is_obj(rhs) && static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(rhs))->type == &ko_type_int) {
            // The functions for adding or subtracting a small int are called with the int object
            // on the left, so such sums in this order go to the int slot. Products and comparisons
            // reuse the functions from above with the operands in their written order, so those
            // functions must accept the small int on either side.
            const unsigned kind = int_front_table.at[op];
            if (kind == INT_FRONT_MUL) {
                return ko_obj_int_mul_small(lhs, rhs);
            }
            if (kind == INT_FRONT_COMPARE) {
                return ko_obj_int_compare(op, lhs, rhs);
            }
            if (kind != INT_FRONT_NONE) {
                return ko_obj_int_binary_op(op, lhs, rhs);
            }
        }
    }
    return binary_op_dispatch(op, lhs, rhs);
}

// ---- Exceptions -----------------------------------------------------------------------------

bool ko_obj_is_exception_type(ko_obj_t self_in) {
    // Native exception classes are recognised from the type alone, which saves the search through
    // the base classes. Classes defined in Python fall through to that search.
    if (ko_obj_is_exact_type(self_in, &ko_type_type)) {
        if (ko_obj_exception_type_is_native(static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(self_in)))) {
            return true;
        }
    }
    return ko_obj_is_subclass_fast(self_in, KO_OBJ_FROM_PTR(&ko_type_BaseException));
}

bool ko_obj_is_exception_instance(ko_obj_t self_in) {
    return ko_obj_is_exception_type(KO_OBJ_FROM_PTR(ko_obj_get_type(self_in)));
}

bool ko_obj_exception_match(ko_obj_t exc, ko_obj_t exc_type) {
    // exc may be an instance or already a class. An instance is replaced by its type, so that one
    // subclass test serves both.
    if (ko_obj_is_exception_instance(exc)) {
        exc = KO_OBJ_FROM_PTR(ko_obj_get_type(exc));
    }
    return ko_obj_is_subclass_fast(exc, exc_type);
}

// ---- Runtime start and name resolution --------------------------------------------------------

void ko_init(void) {
    // The interned strings come first, because the dicts and lists filled below hold names from
    // them.
    qstr_init();
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
    ko_obj_exception_initialize0(&KO_STATE_VM(ko_kbd_exception), &ko_type_KeyboardInterrupt);
    ko_obj_exception_initialize0(&KO_STATE_VM(ko_reload_exception), &ko_type_ReloadException);
    KO_STATE_VM(ko_optimise_value) = 0;
    ko_obj_dict_init(&KO_STATE_VM(ko_loaded_modules_dict), 3);
    ko_obj_dict_init(&KO_STATE_VM(dict_main), 1);
    // Must follow the initialisation of dict_main just above. It makes the usual test of __name__
    // against "__main__" hold for code run directly.
    ko_obj_dict_store(KO_OBJ_FROM_PTR(&KO_STATE_VM(dict_main)), ko_obj_new_qstr(KO_QSTR___name__),
                      ko_obj_new_qstr(KO_QSTR___main__));
    // Locals and globals are one dict at module level, and ko_load_name relies on their being
    // equal to avoid a second search.
    ko_locals_set(&KO_STATE_VM(dict_main));
    ko_globals_set(&KO_STATE_VM(dict_main));
    // Until a dict is installed here, lookups go from the globals straight to the constant
    // builtins.
    KO_STATE_VM(ko_module_builtins_override_dict) = nullptr;
    KO_STATE_VM(sys_mutable)[0] = ko_obj_new_list(0, nullptr);
    ko_obj_list_append(KO_STATE_VM(sys_mutable)[0], ko_obj_new_qstr(KO_QSTR_));
    ko_obj_list_init(&KO_STATE_VM(ko_sys_argv_obj), 0);
    // A run starts with the root as its working directory: the last run's text was on its heap, and
    // with no drive mounted nothing changes to "/" later. (The warnings filter outlives the run: the
    // one boot.py chooses holds for code.py.)
    KO_STATE_VM(cwd_path) = nullptr;
}

void ko_deinit(void) {}

static ko_map_elem_t *lookup_name(ko_obj_dict_t *dict, qstr qst) {
    return ko_map_lookup(&dict->map, ko_obj_new_qstr(qst), KO_MAP_LOOKUP);
}

ko_obj_t ko_load_name(qstr qst) {
    // At module level both are the same dict, which ko_load_global searches anyway; inside a class
    // body, for example, they differ and the local name wins.
    if (ko_locals_get() != ko_globals_get()) {
        ko_map_elem_t *elem = lookup_name(ko_locals_get(), qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return ko_load_global(qst);
}

ko_obj_t ko_load_global(qstr qst) {
    ko_map_elem_t *elem = lookup_name(ko_globals_get(), qst);
    // The search order is globals, overrides, constant builtins. A name in the override dict thus
    // replaces a builtin for modules that do not define it themselves. The constant table is not
    // modified, despite the cast that ko_map_lookup needs.
    if (elem == nullptr && KO_STATE_VM(ko_module_builtins_override_dict) != nullptr) {
        elem = lookup_name(KO_STATE_VM(ko_module_builtins_override_dict), qst);
    }
    if (elem == nullptr) {
        elem =
            ko_map_lookup(const_cast<ko_map_t *>(&ko_module_builtins_globals.map), ko_obj_new_qstr(qst), KO_MAP_LOOKUP);
    }
    // A builtins entry whose object is not linked into this image reads as null: no such name.
    if (elem == nullptr || elem->value == KO_OBJ_NULL) {
        ko_raise_msg_varg(&ko_type_NameError, KO_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    return elem->value;
}

// Unlike ko_load_global this skips the module's globals, so a global called __build_class__ does
// not change how classes are made, while an entry in the override dict does.
ko_obj_t ko_load_build_class(void) {
    if (KO_STATE_VM(ko_module_builtins_override_dict) != nullptr) {
        ko_map_elem_t *elem = lookup_name(KO_STATE_VM(ko_module_builtins_override_dict), KO_QSTR___build_class__);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return KO_OBJ_FROM_PTR(&ko_builtin___build_class___obj);
}

// Stores into the locals, which at module level are the globals as well.
void ko_store_name(qstr qst, ko_obj_t obj) {
    ko_obj_dict_store(KO_OBJ_FROM_PTR(ko_locals_get()), ko_obj_new_qstr(qst), obj);
}

void ko_delete_name(qstr qst) {
    ko_obj_dict_delete(KO_OBJ_FROM_PTR(ko_locals_get()), ko_obj_new_qstr(qst));
}

void ko_store_global(qstr qst, ko_obj_t obj) {
    ko_obj_dict_store(KO_OBJ_FROM_PTR(ko_globals_get()), ko_obj_new_qstr(qst), obj);
}

void ko_delete_global(qstr qst) {
    ko_obj_dict_delete(KO_OBJ_FROM_PTR(ko_globals_get()), ko_obj_new_qstr(qst));
}

// Puts back the dicts saved in the node when an exception jumps out of code that ran with other
// ones; otherwise the handler would look its names up in the wrong module. The node must stay
// alive for as long as it is registered.
void ko_globals_locals_set_from_nlr_jump_callback(void *ctx_in) {
    nlr_jump_callback_node_globals_locals_t *ctx = static_cast<nlr_jump_callback_node_globals_locals_t *>(ctx_in);
    ko_globals_set(ctx->globals);
    ko_locals_set(ctx->locals);
}

// Lets a plain one-argument function serve as clean-up on an exception jump. Function and argument
// both come from the node, so the node must outlive the protected code.
void ko_call_function_1_from_nlr_jump_callback(void *ctx_in) {
    nlr_jump_callback_node_call_function_1_t *ctx = static_cast<nlr_jump_callback_node_call_function_1_t *>(ctx_in);
    ctx->func(ctx->arg);
}

// ---- Calls ----------------------------------------------------------------------------------

[[noreturn]] static void not_callable(const ko_obj_type_t *type) {
    ko_raise_TypeError_varg(KO_ERROR_TEXT("'%q' object isn't callable"), static_cast<qstr>(type->name));
}

// The call itself, in each of the entry points below rather than behind a second call.
[[gnu::always_inline]] static inline ko_obj_t call_n_kw(ko_obj_t fun_in, size_t n_args, size_t n_kw,
                                                        const ko_obj_t *args) {
    // Almost everything called is a heap object: its type is tested for first.
    const ko_obj_type_t *type =
        ko_obj_is_obj(fun_in) ? static_cast<const ko_obj_base_t *>(fun_in)->type : ko_obj_get_type(fun_in);
    // A type without a call slot is refused here. Argument counts and keywords are left to the
    // callee to check.
    if (!KO_OBJ_TYPE_HAS_SLOT(type, call)) {
        not_callable(type);
    }
    return KO_OBJ_TYPE_GET_SLOT(type, call)(fun_in, n_args, n_kw, args);
}

ko_obj_t ko_call_function_n_kw(ko_obj_t fun_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    return call_n_kw(fun_in, n_args, n_kw, args);
}

ko_obj_t ko_call_function_0(ko_obj_t fun) {
    return call_n_kw(fun, 0, 0, nullptr);
}

ko_obj_t ko_call_function_1(ko_obj_t fun, ko_obj_t arg) {
    // The parameter itself serves as the one-element array. It lives on this frame, so a callee
    // that wants to keep its arguments has to copy them.
    return call_n_kw(fun, 1, 0, &arg);
}

ko_obj_t ko_call_function_2(ko_obj_t fun, ko_obj_t arg1, ko_obj_t arg2) {
    ko_obj_t args[2] = {arg1, arg2};
    return call_n_kw(fun, 2, 0, args);
}

ko_obj_t ko_call_method_n_kw(size_t n_args, size_t n_kw, const ko_obj_t *args) {
    // args holds the function, self or null, and then the arguments. With self present and n_args
    // 2, the callee gets 3 arguments starting at args + 1; with a null self it gets 2 starting at
    // args + 2. The array is passed on without copying.
    size_t adjust = args[1] == KO_OBJ_NULL ? 0 : 1;
    return call_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

// Room in words for the flattened array; a size that cannot be represented is a MemoryError.
static size_t call_args_words(size_t a, size_t b) {
    size_t sum;
    // Checks the sum of words and then its size in bytes. Comparing against SIZE_MAX divided by
    // the word size keeps the second test from overflowing itself.
    if (__builtin_add_overflow(a, b, &sum) || sum > SIZE_MAX / sizeof(ko_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    return sum;
}

static void call_args_grow(ko_call_args_t *out, size_t needed) {
    if (needed <= out->n_alloc) {
        return;
    }
    size_t new_alloc = out->n_alloc;
    // Doubling keeps the number of moves low when items arrive one by one: from 5 words with 12
    // needed, the size goes to 10 and then 20. It depends on n_alloc being at least 1, which the
    // first allocation ensures, as 0 would loop forever.
    while (new_alloc < needed) {
        new_alloc = call_args_words(new_alloc, new_alloc);
    }
    // The block may move, so the array must be reached through out->args and no pointer into it
    // may be kept across a call of this function.
    out->args = static_cast<ko_obj_t *>(
        ko_nonlocal_realloc(out->args, out->n_alloc * sizeof(ko_obj_t), new_alloc * sizeof(ko_obj_t)));
    out->n_alloc = new_alloc;
}

// Keys from a ** mapping can be ordinary str objects. They are interned here, so that the callee
// receives its keyword names in one form.
static ko_obj_t call_intern_key(ko_obj_t key) {
    if (ko_obj_is_qstr(key)) {
        return key;
    }
    return ko_obj_str_intern_checked(key);
}

// A user __len__ can answer anything: a hint is only a hint, so it is clamped to what the frame
// stack could ever hold, and a negative one counts as nothing.
static size_t clamp_hint(size_t n) {
    size_t room = static_cast<size_t>(KO_STATE_THREAD(pystack_end) - KO_STATE_THREAD(pystack_start)) / sizeof(ko_obj_t);
    if (n < 1) {
        return 0;
    }
    // The starred argument's own slot is already counted in n_args, hence n - 1: a hint of 5 adds
    // 4 words.
    return n - 1 < room ? n - 1 : room;
}

// Flattens a call with * and ** arguments into one array of positional values followed by key and
// value pairs. args holds the function, self if have_self is set, the positional arguments, the
// keyword pairs, and last a small int whose bits mark the starred positions. The array in out_args
// belongs to the caller, who has to free it with the final n_alloc.
void ko_call_prepare_args_n_kw_var(bool have_self, size_t n_args_n_kw, const ko_obj_t *args, ko_call_args_t *out_args) {
    ko_obj_t fun = *args++;
    ko_obj_t self = KO_OBJ_NULL;
    if (have_self) {
        self = *args++;
    }
    // Both counts are packed into one word, a byte each. 0x0203 means 3 positional arguments and 2
    // keyword pairs, which puts the star bits at args[3 + 2 * 2], that is args[7].
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    ko_uint_t star_args = static_cast<ko_uint_t>(ko_obj_small_int_value(args[n_args + 2 * n_kw]));

    size_t list_len = 0;
    if (star_args != 0) {
        for (size_t i = 0; i < n_args; ++i) {
            // Bit i marks positional argument i as an iterable to spread. The limit keeps the
            // shift inside the word, and arguments from position 30 on are taken as plain ones.
            if (i < 30 && (star_args & (1u << i))) {
                list_len = call_args_words(list_len, clamp_hint(ko_obj_len_hint(args[i])));
            }
        }
    }
    size_t kw_dict_len = 0;
    for (size_t i = 0; i < n_kw; ++i) {
        ko_obj_t key = args[n_args + 2 * i];
        ko_obj_t value = args[n_args + 2 * i + 1];
        // A null key marks a ** mapping. Its own pair of slots is already counted in n_kw, so a
        // dict of 3 entries adds 2. The length test keeps an empty dict from wrapping to a huge
        // count.
        if (key == KO_OBJ_NULL && ko_obj_is_type(value, &ko_type_dict) && ko_obj_dict_len(value) > 0) {
            kw_dict_len = call_args_words(kw_dict_len, ko_obj_dict_len(value) - 1);
        }
    }

    // Each keyword takes two words, so the count is added to itself, with the overflow check
    // applied at each step.
    size_t kw_words = call_args_words(call_args_words(n_kw, kw_dict_len), call_args_words(n_kw, kw_dict_len));
    // The extra word is for self. For o.f(a, *b, k=1) with three items in b this gives 1 + 2 + 2 +
    // 2 = 7 words.
    out_args->n_alloc = call_args_words(call_args_words(1 + n_args, list_len), kw_words);
    // Length hints only size the first allocation; one that would not fit the frame stack (a
    // lying __len__) falls back to the plain entry count and the array grows as items arrive.
    size_t room = static_cast<size_t>(KO_STATE_THREAD(pystack_end) - KO_STATE_THREAD(pystack_cur)) / sizeof(ko_obj_t);
    if (out_args->n_alloc > room) {
        out_args->n_alloc = 1 + n_args + 2 * n_kw;
    }
    out_args->args = static_cast<ko_obj_t *>(ko_nonlocal_alloc(out_args->n_alloc * sizeof(ko_obj_t)));
    out_args->fun = fun;
    size_t len = 0;

    if (self != KO_OBJ_NULL) {
        out_args->args[len++] = self;
    }

    if (star_args == 0) {
        // No growth check is needed, because even the smallest first allocation has room for self
        // and the positional arguments.
        for (size_t i = 0; i < n_args; ++i) {
            out_args->args[len++] = args[i];
        }
    } else {
        for (size_t i = 0; i < n_args; ++i) {
            ko_obj_t arg = args[i];
            if (i >= 30 || !(star_args & (1u << i))) {
                // Reserves one slot for this argument and each one after it, so a run of plain
                // arguments grows the array at most once.
                call_args_grow(out_args, len + (n_args - i));
                out_args->args[len++] = arg;
            } else if (ko_obj_is_type(arg, &ko_type_tuple) || ko_obj_is_type(arg, &ko_type_list)) {
                size_t n;
                ko_obj_t *items;
                // items points into the storage of the tuple or list itself, so nothing on the way
                // to the end of the copy may change that object.
                ko_obj_get_array(arg, &n, &items);
                call_args_grow(out_args, call_args_words(len, n) + (n_args - i - 1));
                for (size_t k = 0; k < n; ++k) {
                    out_args->args[len++] = items[k];
                }
            } else {
                ko_obj_iter_buf_t iter_buf;
                ko_obj_t iterable = ko_getiter(arg, &iter_buf);
                ko_obj_t item;
                while ((item = ko_iternext(iterable)) != KO_OBJ_NULL) {
                    // The true length is not known before the iterator ends, so room is made item
                    // by item, with the later positional arguments included. An empty iterator
                    // adds nothing.
                    call_args_grow(out_args, len + (n_args - i));
                    out_args->args[len++] = item;
                }
            }
        }
    }
    // Marks the border between positional values and keyword pairs. Self is counted among the
    // positional ones from here on.
    size_t pos_args_len = len;

    // Usually makes the room for the keywords in one step. The loop below still checks for itself,
    // because spreading the starred arguments may have changed a dict, and other mappings do not
    // tell their size.
    call_args_grow(out_args, call_args_words(len, kw_words));

    for (size_t i = 0; i < n_kw; ++i) {
        ko_obj_t key = args[n_args + 2 * i];
        ko_obj_t value = args[n_args + 2 * i + 1];
        if (key != KO_OBJ_NULL) {
            call_args_grow(out_args, len + 2);
            out_args->args[len++] = key;
            out_args->args[len++] = value;
        } else if (ko_obj_is_type(value, &ko_type_dict)) {
            ko_map_t *map = ko_obj_dict_get_map(value);
            call_args_grow(out_args, call_args_words(len, 2 * map->used));
            for (size_t j = 0; j < map->alloc; ++j) {
                // The table is a hash table with gaps, so each of its slots has to be tested. The
                // pairs come out in table order.
                if (ko_map_slot_is_filled(map, j)) {
                    out_args->args[len++] = call_intern_key(map->table[j].key);
                    out_args->args[len++] = map->table[j].value;
                }
            }
        } else {
            ko_obj_t dest[3];
            // Other mappings are read through keys() and __getitem__. dest has room for the
            // function, self and one argument, which is the layout that ko_call_method_n_kw takes.
            ko_load_method(value, KO_QSTR_keys, dest);
            ko_obj_t iterable = ko_getiter(ko_call_method_n_kw(0, 0, dest), nullptr);
            ko_obj_t key_in;
            while ((key_in = ko_iternext(iterable)) != KO_OBJ_NULL) {
                call_args_grow(out_args, len + 2);
                ko_obj_t k = call_intern_key(key_in);
                ko_load_method(value, KO_QSTR___getitem__, dest);
                // Goes in after the method lookup, which fills the first two words of dest; the
                // key is then the single argument.
                dest[2] = k;
                ko_obj_t v = ko_call_method_n_kw(1, 0, dest);
                out_args->args[len++] = k;
                out_args->args[len++] = v;
            }
        }
    }

    out_args->n_args = pos_args_len;
    // Keywords were stored as pairs, so their number is half of the words behind the border.
    out_args->n_kw = (len - pos_args_len) / 2;
}

ko_obj_t ko_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ko_obj_t *args) {
    ko_call_args_t out_args;
    ko_call_prepare_args_n_kw_var(have_self, n_args_n_kw, args, &out_args);
    ko_obj_t res = ko_call_function_n_kw(out_args.fun, out_args.n_args, out_args.n_kw, out_args.args);
    // n_alloc follows each growth, so this is the size of the block as it is now and not as it was
    // first requested.
    ko_nonlocal_free(out_args.args, out_args.n_alloc * sizeof(ko_obj_t));
    return res;
}

// A native method fetched from its class, as in list.append, before self is known. The native
// function would take its first argument for an object of its own type, so the wrapper keeps that
// type and tests the argument on each call.
struct ko_obj_checked_fun_t {
    ko_obj_base_t base;
    const ko_obj_type_t *type;
    ko_obj_t fun;
    bool derived;  // self may be of a type derived from type
};

static ko_obj_t checked_fun_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_checked_fun_t *self = static_cast<ko_obj_checked_fun_t *>(KO_OBJ_TO_PTR(self_in));
    // Without arguments there is no self to test, so the call goes through and the wrapped
    // function has to judge the count.
    if (n_args > 0) {
        const ko_obj_type_t *arg0_type = ko_obj_get_type(args[0]);
        // The exact type passes with one comparison. The subclass search is made just for wrappers
        // that accept derived types.
        if (arg0_type != self->type &&
            !(self->derived && ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(arg0_type), KO_OBJ_FROM_PTR(self->type)))) {
            ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), static_cast<qstr>(KO_QSTR_self),
                                    static_cast<qstr>(self->type->name), static_cast<qstr>(arg0_type->name));
        }
    }
    return ko_call_function_n_kw(self->fun, n_args, n_kw, args);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_checked_fun, KO_QSTR_function, KO_TYPEFLAG_BINDS_TO_INSTANCE, call, checked_fun_call);

// Starts out strict, accepting self of exactly this type. The derived variant below builds on it
// and then loosens the flag.
ko_obj_t ko_obj_new_checked_fun(const ko_obj_type_t *type, ko_obj_t fun) {
    ko_obj_checked_fun_t *o = ko_obj_malloc(ko_obj_checked_fun_t, &ko_type_checked_fun);
    o->type = type;
    o->fun = fun;
    o->derived = false;
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_checked_fun_derived(const ko_obj_type_t *type, ko_obj_t fun) {
    ko_obj_t o = ko_obj_new_checked_fun(type, fun);
    static_cast<ko_obj_checked_fun_t *>(KO_OBJ_TO_PTR(o))->derived = true;
    return o;
}

// Fills items in reverse, so that the first value ends up at the highest index: unpacking (1, 2,
// 3) leaves 3, 2, 1. The count must match num exactly, or ValueError is raised.
void ko_unpack_sequence(ko_obj_t seq_in, size_t num, ko_obj_t *items) {
    if (ko_obj_is_type(seq_in, &ko_type_tuple) || ko_obj_is_type(seq_in, &ko_type_list)) {
        size_t seq_len;
        ko_obj_t *seq_items;
        ko_obj_get_array(seq_in, &seq_len, &seq_items);
        // Both length tests come before the first store, so a tuple or list of the wrong length
        // leaves items untouched. The iterator path below may have stored some values by the time
        // it fails.
        if (seq_len < num) {
            ko_raise_ValueError_varg(KO_ERROR_TEXT("need more than %d values to unpack"), static_cast<int>(seq_len));
        }
        if (seq_len > num) {
            ko_raise_ValueError_varg(KO_ERROR_TEXT("too many values to unpack (expected %d)"), static_cast<int>(num));
        }
        for (size_t i = 0; i < num; ++i) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iterable = ko_getiter(seq_in, &iter_buf);
    for (size_t seq_len = 0; seq_len < num; ++seq_len) {
        ko_obj_t el = ko_iternext(iterable);
        if (el == KO_OBJ_NULL) {
            ko_raise_ValueError_varg(KO_ERROR_TEXT("need more than %d values to unpack"), static_cast<int>(seq_len));
        }
        items[num - 1 - seq_len] = el;
    }
    // One item beyond num is requested to detect a surplus. An endless iterator therefore ends in
    // the error as well, with num + 1 items consumed.
    if (ko_iternext(iterable) != KO_OBJ_NULL) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("too many values to unpack (expected %d)"), static_cast<int>(num));
    }
}

// Unpacks with a starred target. num_in carries the number of targets before the star in its low
// byte and after it in the next. items is filled in reverse: for a, *b, c = [1, 2, 3, 4] it holds
// 4, then the list [2, 3], then 1. It needs room for both counts and the list.
void ko_unpack_ex(ko_obj_t seq_in, size_t num_in, ko_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    if (ko_obj_is_type(seq_in, &ko_type_tuple) || ko_obj_is_type(seq_in, &ko_type_list)) {
        size_t seq_len;
        ko_obj_t *seq_items;
        ko_obj_get_array(seq_in, &seq_len, &seq_items);
        if (seq_len < num_left + num_right) {
            ko_raise_ValueError_varg(KO_ERROR_TEXT("need more than %d values to unpack"), static_cast<int>(seq_len));
        }
        // The sequence's own slot may be one of the targets: make the list while nothing has been
        // stored yet, so the sequence stays reachable until its last item has been read.
        ko_obj_t middle = ko_obj_new_list(seq_len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_right; ++i) {
            items[i] = seq_items[seq_len - 1 - i];
        }
        for (size_t i = 0; i < num_left; ++i) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        items[num_right] = middle;
        return;
    }
    ko_obj_t iterable = ko_getiter(seq_in, nullptr);
    for (size_t k = 0; k < num_left; ++k) {
        ko_obj_t item = ko_iternext(iterable);
        if (item == KO_OBJ_NULL) {
            ko_raise_ValueError_varg(KO_ERROR_TEXT("need more than %d values to unpack"), static_cast<int>(k));
        }
        // Targets before the star take the highest indexes, going down. With one target on each
        // side, the first value goes to items[2].
        items[num_left + num_right - k] = item;
    }
    ko_obj_t rest = ko_obj_new_list(0, nullptr);
    ko_obj_t item;
    // How many items belong to the star is known just when the iterator has ended, so the rest is
    // gathered in one list first. The targets after the star are then taken from its tail.
    while ((item = ko_iternext(iterable)) != KO_OBJ_NULL) {
        ko_obj_list_append(rest, item);
    }
    size_t rest_len;
    ko_obj_t *rest_items;
    ko_obj_list_get(rest, &rest_len, &rest_items);
    if (rest_len < num_right) {
        // num_left is added so that the message counts what the iterator delivered in total, not
        // just what was left for the list.
        ko_raise_ValueError_varg(KO_ERROR_TEXT("need more than %d values to unpack"),
                                 static_cast<int>(num_left + rest_len));
    }
    items[num_right] = rest;
    for (size_t i = 0; i < num_right; ++i) {
        items[num_right - 1 - i] = rest_items[rest_len - num_right + i];
    }
    // Shortened last, because rest_items points into this list and the tail had to be read first.
    // What stays is the value of the starred target.
    ko_obj_list_set_len(rest, rest_len - num_right);
}

// ---- Attribute and method lookup --------------------------------------------------------------

void ko_convert_member_lookup(ko_obj_t self, const ko_obj_type_t *type, ko_obj_t member, ko_obj_t *dest) {
    // A member that is not a heap object cannot be a function or descriptor, so it is a plain
    // value. dest[1] is written just where there is something to bind, so the caller must have
    // cleared it beforehand.
    if (!ko_obj_is_obj(member)) {
        dest[0] = member;
        return;
    }
    const ko_obj_type_t *m_type = ko_obj_get_type(member);
    if (m_type->flags & KO_TYPEFLAG_BINDS_TO_INSTANCE) {
        if (m_type->flags & KO_TYPEFLAG_NATIVE_FUNCTION) {
            // A native function stored in a user's class is not bound to the instance: after f =
            // len in a class body, o.f(x) passes x alone.
            if (type->flags & KO_TYPEFLAG_USER_CLASS) {
                dest[0] = member;
            } else if (self == KO_OBJ_NULL && type != &ko_type_object) {
                // No self means that the method was taken from the class, and self will arrive
                // later as an ordinary first argument. The wrapper tests its type at that time.
                // Members of object itself are not wrapped.
                dest[0] = ko_obj_new_checked_fun(type, member);
            } else {
                dest[0] = member;
                dest[1] = self;
            }
        } else {
            // self may be null here, for a lookup on the class. The function then comes back
            // unbound.
            dest[0] = member;
            dest[1] = self;
        }
    } else if (m_type == &ko_type_staticmethod) {
        dest[0] = static_cast<ko_obj_static_class_method_t *>(KO_OBJ_TO_PTR(member))->fun;
    } else if (m_type == &ko_type_classmethod) {
        ko_obj_t cls;
        // A class method is bound to a class: the one searched when there is no self, self when it
        // already is a class, and otherwise the type of the instance.
        if (self == KO_OBJ_NULL) {
            cls = KO_OBJ_FROM_PTR(type);
        } else if (ko_obj_is_exact_type(self, &ko_type_type)) {
            cls = self;
        } else {
            cls = KO_OBJ_FROM_PTR(ko_obj_get_type(self));
        }
        dest[0] = static_cast<ko_obj_static_class_method_t *>(KO_OBJ_TO_PTR(member))->fun;
        dest[1] = cls;
    } else if (m_type == &ko_type_property && !(type->flags & KO_TYPEFLAG_USER_CLASS) && self != KO_OBJ_NULL) {
        // For a native type the getter is run here, so dest[0] is the finished value and dest[1]
        // stays empty. On a user's class, or without an instance, the last branch hands back the
        // property object itself.
        ko_obj_t getter = ko_obj_property_get(member)[0];
        if (getter == ko_const_none) {
            ko_raise_AttributeError(KO_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = ko_call_function_n_kw(getter, 1, 0, &self);
    } else {
        dest[0] = member;
    }
}

// A null in dest[0] at the end means that no attribute was found, and raising is left to the
// caller. Otherwise dest[0] is the value or function and dest[1] is self or null, which fits the
// first two words that ko_call_method_n_kw expects.
void ko_load_method_maybe(ko_obj_t obj, qstr attr, ko_obj_t *dest) {
    dest[0] = KO_OBJ_NULL;
    dest[1] = KO_OBJ_NULL;
    const ko_obj_type_t *type = ko_obj_get_type(obj);
    if (attr == KO_QSTR___class__) {
        dest[0] = KO_OBJ_FROM_PTR(type);
        return;
    }
    // Types that iterate through their type flags need no __next__ entry of their own: the builtin
    // next function, bound to the object, stands in for it.
    if (attr == KO_QSTR___next__ && (type->flags & KO_TYPEFLAG_ITER_MASK) != 0) {
        dest[0] = KO_OBJ_FROM_PTR(&ko_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (KO_OBJ_TYPE_HAS_SLOT(type, attr)) {
        KO_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // A sentinel in dest[1] is how an attr slot passes the lookup on to the locals dict. It is
        // cleared before going on, so it cannot be mistaken for a self to bind. Without it the
        // slot's result is final, even when that is null.
        if (dest[1] != KO_OBJ_SENTINEL) {
            return;
        }
        dest[1] = KO_OBJ_NULL;
    }
    if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        ko_map_t *locals_map =
            &static_cast<ko_obj_dict_t *>(const_cast<void *>(KO_OBJ_TYPE_GET_SLOT(type, locals_dict)))->map;
        ko_map_elem_t *elem = ko_map_lookup(locals_map, ko_obj_new_qstr(attr), KO_MAP_LOOKUP);
        if (elem == nullptr) {
            return;
        }
        // On a type without the special-accessors flag, a property in the locals dict leaves dest
        // null and so reads as a missing attribute.
        if (ko_obj_is_type(elem->value, &ko_type_property) && !(type->flags & KO_TYPEFLAG_SPECIAL_ACCESSORS)) {
            return;
        }
        ko_convert_member_lookup(obj, type, elem->value, dest);
    }
}

ko_obj_t ko_load_attr(ko_obj_t base, qstr attr) {
    ko_obj_t dest[2];
    ko_load_method(base, attr, dest);
    // Without a self the result is a plain value and is returned as it is. A method that is
    // fetched but not called at once needs its self kept with it, so the pair is wrapped in a
    // bound-method object.
    if (dest[1] == KO_OBJ_NULL) {
        return dest[0];
    }
    return ko_obj_new_bound_meth(dest[0], dest[1]);
}
