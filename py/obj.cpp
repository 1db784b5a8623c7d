// Generic object operations: truth, equality, number and item conversions, len, subscripts and the buffer protocol.
#include "py/obj.h"

#include <cstring>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"

// Generic operations on any value: each reads the type record behind the object word and calls the
// matching slot. A missing slot or a KO_OBJ_NULL answer means the type does not support the
// operation; the routine then tries another way, reports failure or raises TypeError. The _maybe
// routines report failure to the caller, and their counterparts without the suffix turn it into an
// exception. Number conversions settle immediate words and exact built-in types first and go
// through ko_unary_op last, since that can run a user class's Python code. The subscript iterator
// near the end walks an object by index and keeps its state in a buffer the caller supplies.
const char *ko_obj_get_type_str(ko_const_obj_t o_in) {
    return qstr_str(ko_obj_get_type(o_in)->name);
}

#include "py/objcomplex.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objpolyiter.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/argcheck.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/compressed_string.h"

// The three constants and small ints are settled from the word alone. Other values are asked in
// order: the type's own KO_UNARY_OP_BOOL answer, then the length, and an object that gives neither
// is true.
bool ko_obj_is_true(ko_obj_t arg) {
    if (arg == ko_const_false) {
        return false;
    }
    if (arg == ko_const_true) {
        return true;
    }
    if (arg == ko_const_none) {
        return false;
    }
    if (ko_obj_is_small_int(arg)) {
        return ko_obj_small_int_value(arg) != 0;
    }
    const ko_obj_type_t *type = ko_obj_get_type(arg);
    if (KO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        ko_obj_t result = KO_OBJ_TYPE_GET_SLOT(type, unary_op)(KO_UNARY_OP_BOOL, arg);
        if (result != KO_OBJ_NULL) {
            // Compared by identity, so a slot has to answer with ko_const_true itself; any other
            // non-null object counts as false.
            return result == ko_const_true;
        }
    }
    ko_obj_t len = ko_obj_len_maybe(arg);
    if (len != KO_OBJ_NULL) {
        // Comparing words is enough, because small int zero has a single encoding, (0 << 1) | 1 =
        // 1.
        return len != ko_obj_new_small_int(0);
    }
    return true;
}

bool ko_obj_is_callable(ko_obj_t o_in) {
    const ko_obj_type_t *type = ko_obj_get_type(o_in);
    if (!KO_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // The instance call slot does not settle the question for its type, so the instance itself is
    // asked.
    if (KO_OBJ_TYPE_GET_SLOT(type, call) == ko_obj_instance_call) {
        return ko_obj_instance_is_callable(o_in);
    }
    return true;
}

// Answers == or != according to op. The result is not always a bool: for ==, whatever object a
// slot returns is passed on unchanged.
ko_obj_t ko_obj_equal_not_equal(ko_binary_op_t op, ko_obj_t o1, ko_obj_t o2) {
    ko_obj_t same = op == KO_BINARY_OP_EQUAL ? ko_const_true : ko_const_false;
    ko_obj_t differ = op == KO_BINARY_OP_EQUAL ? ko_const_false : ko_const_true;
    // Identity proves equality except for types flagged as possibly unequal to themselves, which
    // must go on to their slot. The small int test comes first and spares the type lookup.
    if (o1 == o2 && (ko_obj_is_small_int(o1) || !(ko_obj_get_type(o1)->flags & KO_TYPEFLAG_MAY_DIFFER_FROM_SELF))) {
        return same;
    }
    // A str or small int on the left is not asked about an operand of another kind; starting at
    // pass 1 leaves the decision to the right operand's type.
    int first_pass = 0;
    if (ko_obj_is_str(o1)) {
        if (ko_obj_is_str(o2)) {
            return ko_obj_str_equal(o1, o2) ? same : differ;
        }
        first_pass = 1;
    } else if (ko_obj_is_small_int(o1)) {
        if (ko_obj_is_small_int(o2)) {
            // A small int has one word per value and equal words have already returned above, so
            // these two differ.
            return differ;
        }
        first_pass = 1;
    }
    // Pass 0 asks the type of o1, pass 1 that of o2 with the operands swapped. A type is asked
    // only if it compares across types or both operands have the same type; a KO_OBJ_NULL answer
    // moves on to the next pass.
    for (int pass = first_pass; pass < 2; ++pass) {
        ko_obj_t a = pass == 0 ? o1 : o2;
        ko_obj_t b = pass == 0 ? o2 : o1;
        const ko_obj_type_t *t = ko_obj_get_type(a);
        if (!KO_OBJ_TYPE_HAS_SLOT(t, binary_op) ||
            !((t->flags & KO_TYPEFLAG_EQ_ACROSS_TYPES) || t == ko_obj_get_type(b))) {
            continue;
        }
        ko_binary_op_fun_t slot = KO_OBJ_TYPE_GET_SLOT(t, binary_op);
        ko_cstack_check();  // containers compare their items: a self-referencing one recurses
        // Only flagged types are asked for != directly. If they decline, the == answer below is
        // negated instead.
        if (op == KO_BINARY_OP_NOT_EQUAL && (t->flags & KO_TYPEFLAG_OWN_NOT_EQUAL)) {
            ko_obj_t r = slot(KO_BINARY_OP_NOT_EQUAL, a, b);
            if (r != KO_OBJ_NULL) {
                return r;
            }
        }
        ko_obj_t r = slot(KO_BINARY_OP_EQUAL, a, b);
        if (r != KO_OBJ_NULL) {
            if (op == KO_BINARY_OP_EQUAL) {
                return r;
            }
            // For != the two names hold swapped constants: a true r picks same, which is
            // ko_const_false here.
            return ko_obj_is_true(r) ? same : differ;
        }
    }
    // Neither type gave an answer, so identity decides.
    return o1 == o2 ? same : differ;
}

bool ko_obj_equal(ko_obj_t o1, ko_obj_t o2) {
    // The comparison may yield any object, so its truth value is taken.
    return ko_obj_is_true(ko_obj_equal_not_equal(KO_BINARY_OP_EQUAL, o1, o2));
}

// On a false return *value has not been written. Bools are matched by word before the type checks,
// as they are neither small ints nor pointers to an int object.
bool ko_obj_get_int_maybe(ko_const_obj_t arg, ko_int_t *value) {
    if (arg == ko_const_false) {
        *value = 0;
    } else if (arg == ko_const_true) {
        *value = 1;
    } else if (ko_obj_is_small_int(arg)) {
        *value = ko_obj_small_int_value(arg);
    } else if (ko_obj_is_exact_type(arg, &ko_type_int)) {
        *value = ko_obj_int_get_checked(arg);
    } else {
        ko_obj_t i = ko_unary_op(KO_UNARY_OP_INT_MAYBE, const_cast<ko_obj_t>(arg));
        if (i == KO_OBJ_NULL) {
            return false;
        }
        *value = ko_obj_int_get_checked(i);
    }
    return true;
}

ko_int_t ko_obj_get_int(ko_const_obj_t arg) {
    ko_int_t value;
    if (!ko_obj_get_int_maybe(arg, &value)) {
        ko_raise_TypeError_int_conversion(arg);
    }
    return value;
}

ko_int_t ko_obj_get_int_truncated(ko_const_obj_t arg) {
    // Only real ints take the truncating path; bools and objects with a conversion go through
    // ko_obj_get_int.
    if (ko_obj_is_small_int(arg) || ko_obj_is_exact_type(arg, &ko_type_int)) {
        return ko_obj_int_get_truncated(arg);
    }
    return ko_obj_get_int(arg);
}

bool ko_obj_get_float_maybe(ko_obj_t arg, ko_float_t *value) {
    if (arg == ko_const_false) {
        *value = 0.0f;
    } else if (arg == ko_const_true) {
        *value = 1.0f;
    } else if (ko_obj_is_small_int(arg)) {
        *value = static_cast<ko_float_t>(ko_obj_small_int_value(arg));
    } else if (ko_obj_is_exact_type(arg, &ko_type_int)) {
        *value = ko_obj_int_as_float_impl(arg);
    } else if (ko_obj_is_float(arg)) {
        *value = ko_obj_float_get(arg);
    } else {
        ko_obj_t f = ko_unary_op(KO_UNARY_OP_FLOAT_MAYBE, arg);
        // The result must be a float word before it is decoded, since ko_obj_float_get would turn
        // the bits of any other word into a meaningless number.
        if (f == KO_OBJ_NULL || !ko_obj_is_float(f)) {
            return false;
        }
        *value = ko_obj_float_get(f);
    }
    return true;
}

ko_float_t ko_obj_get_float(ko_obj_t arg) {
    ko_float_t value;
    if (!ko_obj_get_float_maybe(arg, &value)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("can't convert %s to float"), ko_obj_get_type_str(arg));
    }
    return value;
}

// Runs the conversion once and returns its result, so that the caller can do it before taking a
// buffer's address or length.
ko_obj_t ko_obj_plain_int_of_instance(ko_obj_t arg) {
    // No conversion leaves the argument to be refused later, with the caller's own message.
    ko_obj_t i = ko_unary_op(KO_UNARY_OP_INT_MAYBE, arg);
    return i != KO_OBJ_NULL ? i : arg;
}

ko_obj_t ko_obj_plain_float_of_instance(ko_obj_t arg) {
    ko_obj_t f = ko_unary_op(KO_UNARY_OP_FLOAT_MAYBE, arg);
    if (f != KO_OBJ_NULL && !ko_obj_is_float(f)) {
        // Refused now, as the caller would: a second conversion would run __float__ again.
        ko_raise_TypeError_varg(KO_ERROR_TEXT("can't convert %s to float"), ko_obj_get_type_str(arg));
    }
    return f != KO_OBJ_NULL ? f : arg;
}

// Float conversion is tried first, so an object offering both float and complex conversions gives
// its float with imaginary part 0. On failure neither output is written.
bool ko_obj_get_complex_maybe(ko_obj_t arg, ko_float_t *real, ko_float_t *imag) {
    if (ko_obj_get_float_maybe(arg, real)) {
        *imag = 0.0f;
        return true;
    }
    if (ko_obj_is_exact_type(arg, &ko_type_complex)) {
        ko_obj_complex_get(arg, real, imag);
        return true;
    }
    ko_obj_t c = ko_unary_op(KO_UNARY_OP_COMPLEX_MAYBE, arg);
    if (c != KO_OBJ_NULL && ko_obj_is_exact_type(c, &ko_type_complex)) {
        ko_obj_complex_get(c, real, imag);
        return true;
    }
    return false;
}

void ko_obj_get_complex(ko_obj_t arg, ko_float_t *real, ko_float_t *imag) {
    if (!ko_obj_get_complex_maybe(arg, real, imag)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("can't convert %s to complex"), ko_obj_get_type_str(arg));
    }
}

void ko_obj_get_array(ko_obj_t o, size_t *len, ko_obj_t **items) {
    const ko_obj_type_t *type = ko_obj_get_type(o);
    // Recognised by its getiter rather than its type, so any type that shares the tuple iterator
    // is read as a tuple.
    if (KO_OBJ_TYPE_HAS_SLOT(type, iter) && KO_OBJ_TYPE_GET_SLOT(type, iter).getiter == ko_obj_tuple_getiter) {
        ko_obj_tuple_get(o, len, items);
    } else if (ko_obj_is_type(o, &ko_type_list)) {
        ko_obj_list_get(o, len, items);
    } else {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("object '%s' isn't a tuple or list"), ko_obj_get_type_str(o));
    }
}

void ko_obj_get_array_fixed_n(ko_obj_t o, size_t len, ko_obj_t **items) {
    size_t seq_len;
    ko_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("requested length %d but object has length %d"), static_cast<int>(len),
                                 static_cast<int>(seq_len));
    }
}

void ko_obj_get_items_fixed_n(ko_obj_t o, size_t len, ko_obj_t *out) {
    ko_obj_t *items;
    ko_obj_get_array_fixed_n(o, len, &items);
    // No Python code runs between fetching the pointer and this copy, so a list cannot change in
    // between.
    std::memcpy(out, items, len * sizeof(ko_obj_t));
}

ko_obj_t *ko_obj_copy_items(size_t n, const ko_obj_t *items) {
    // An empty input still requests one slot, so the allocation is never for zero bytes.
    ko_obj_t *copy = m_new(ko_obj_t, n == 0 ? 1 : n);
    std::memcpy(copy, items, n * sizeof(ko_obj_t));
    return copy;
}

// Turns a Python index into an offset. With len 5, -2 becomes 3. As slice bounds, -7 becomes -2
// and is clamped to 0, and 9 is clamped to 5.
size_t ko_get_index(const ko_obj_type_t *type, size_t len, ko_obj_t index, bool is_slice) {
    ko_int_t i;
    if (ko_obj_is_small_int(index)) {
        i = ko_obj_small_int_value(index);
    } else if (!ko_obj_get_int_maybe(index, &i)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q indices must be integers, not %s"), static_cast<qstr>(type->name),
                                ko_obj_get_type_str(index));
    }
    if (i < 0) {
        i += static_cast<ko_int_t>(len);
    }
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if (static_cast<size_t>(i) > len) {
            // A slice bound may equal len, one past the last item, unlike a plain index.
            i = static_cast<ko_int_t>(len);
        }
    } else {
        // For len 0 the permitted range is 0 to -1, which no index satisfies.
        ko_arg_validate_index_range(i, 0, static_cast<ko_int_t>(len) - 1, KO_QSTR_index);
    }
    return static_cast<size_t>(i);
}

ko_obj_t ko_obj_id(ko_obj_t o_in) {
    if (!ko_obj_is_obj(o_in)) {
        return ko_obj_new_int(static_cast<ko_int_t>(KO_OBJ_WORD(o_in)));
    }
    // Pointer words are converted as unsigned, so an address of 0x80000000 or above does not give
    // a negative id.
    return ko_obj_new_int_from_uint(static_cast<ko_uint_t>(KO_OBJ_WORD(o_in)));
}

// Exact bytes objects are read directly, without a slot call. KO_OBJ_NULL covers both a type
// without the slot and a slot that declines.
ko_obj_t ko_obj_len_maybe(ko_obj_t o_in) {
    if (ko_obj_is_exact_type(o_in, &ko_type_bytes)) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(o_in))->len));
    }
    const ko_obj_type_t *type = ko_obj_get_type(o_in);
    if (KO_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return KO_OBJ_TYPE_GET_SLOT(type, unary_op)(KO_UNARY_OP_LEN, o_in);
    }
    return KO_OBJ_NULL;
}

size_t ko_obj_len_hint(ko_obj_t o_in) {
    ko_obj_t len = ko_obj_len_maybe(o_in);
    if (len == KO_OBJ_NULL || !ko_obj_is_small_int(len) || ko_obj_small_int_value(len) < 0) {
        return 0;
    }
    return static_cast<size_t>(ko_obj_small_int_value(len));
}

ko_obj_t ko_obj_len(ko_obj_t o_in) {
    ko_obj_t len = ko_obj_len_maybe(o_in);
    if (len == KO_OBJ_NULL) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("object of type '%s' has no len()"), ko_obj_get_type_str(o_in));
    }
    return len;
}

// The value selects the operation: KO_OBJ_NULL deletes, KO_OBJ_SENTINEL loads, and anything else
// is stored. For all three, a non-null slot result means it was done, and a null one leads to the
// TypeError for that operation.
ko_obj_t ko_obj_subscr(ko_obj_t base, ko_obj_t index, ko_obj_t value) {
    const ko_obj_type_t *type = ko_obj_get_type(base);
    if (KO_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        ko_obj_t ret = KO_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (ret != KO_OBJ_NULL) {
            return ret;
        }
    }
    if (value == KO_OBJ_NULL) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("'%s' object doesn't support item deletion"), ko_obj_get_type_str(base));
    } else if (value == KO_OBJ_SENTINEL) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("'%s' object isn't subscriptable"), ko_obj_get_type_str(base));
    }
    ko_raise_TypeError_varg(KO_ERROR_TEXT("'%s' object doesn't support item assignment"), ko_obj_get_type_str(base));
}

ko_obj_t ko_identity(ko_obj_t self) {
    return self;
}

// Overlays ko_obj_iter_buf_t: the base plus three words, 16 bytes in all, which the assertion
// below holds it to.
struct ko_obj_generic_subscript_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_obj_t obj;
    ko_int_t cur;
};
static_assert(sizeof(ko_obj_generic_subscript_it_t) == sizeof(ko_obj_iter_buf_t), "fills the caller's buffer");

static ko_obj_t generic_subscript_it_iternext(ko_obj_t self_in) {
    ko_obj_generic_subscript_it_t *self = static_cast<ko_obj_generic_subscript_it_t *>(KO_OBJ_TO_PTR(self_in));
    const ko_obj_type_t *type = ko_obj_get_type(self->obj);
    // A type without a length ends the iteration at once rather than calling an absent slot.
    if (!KO_OBJ_TYPE_HAS_SLOT(type, unary_op) || !KO_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        return KO_OBJ_NULL;
    }
    // The length is asked for again at each step, so an object that grows or shrinks during the
    // loop is followed. With length 3, cur 0, 1 and 2 give items and cur 3 ends the iteration.
    ko_obj_t len = KO_OBJ_TYPE_GET_SLOT(type, unary_op)(KO_UNARY_OP_LEN, self->obj);
    ko_int_t n = len == KO_OBJ_NULL ? 0 : ko_obj_small_int_value(len);
    if (self->cur >= n) {
        return KO_OBJ_NULL;
    }
    ko_obj_t item = KO_OBJ_TYPE_GET_SLOT(type, subscr)(self->obj, ko_obj_new_small_int(self->cur), KO_OBJ_SENTINEL);
    // Advanced only after the load, so a load that raises leaves the position where it was.
    self->cur += 1;
    return item;
}

// Nothing is allocated: the returned iterator is the caller's buffer itself and lasts only as long
// as that buffer.
ko_obj_t ko_obj_generic_subscript_getiter(ko_obj_t obj, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_generic_subscript_it_t *o = reinterpret_cast<ko_obj_generic_subscript_it_t *>(iter_buf);
    o->base.type = &ko_type_polymorph_iter;
    o->iternext = generic_subscript_it_iternext;
    o->obj = obj;
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

bool ko_get_buffer(ko_obj_t obj, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    const ko_obj_type_t *type = ko_obj_get_type(obj);
    if (KO_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        KO_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & KO_BUFFER_RW) == 0) {
        return true;
    }
    // KO_BUFFER_RAISE is handled here, so with it set a failure never returns false to the caller.
    if (flags & KO_BUFFER_RAISE) {
        ko_raise_TypeError(KO_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}
