// range objects and their iterator: length, indexing, slicing and attributes, never expanded.
#include "py/objrange.h"

#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Represents integer ranges by start, stop and step alone, and works out lengths, items and slices
// from them by arithmetic. range_len supplies the length for truth tests, len and indexing, with
// 64-bit intermediates because the bounds can lie further apart than a machine integer can
// express. Iteration copies the three numbers into an iterator in the caller's buffer and
// ko_range_it_next advances that copy, so iterating never changes the range.
static ko_obj_t range_it_iternext(ko_obj_t o_in) {
    ko_int_t value;
    if (ko_range_it_next(static_cast<ko_obj_range_it_t *>(KO_OBJ_TO_PTR(o_in)), &value)) {
        return ko_obj_new_int(value);
    }
    return KO_OBJ_NULL;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_range_it, KO_QSTR_iterator, KO_TYPEFLAG_ITER_NEXT, iter,
                         static_cast<ko_iternext_fun_t>(range_it_iternext));

// Nothing is allocated: the iterator is iter_buf itself, so the caller must supply a buffer and
// keep it alive while the iterator is in use.
ko_obj_t ko_obj_new_range_iterator(ko_int_t cur, ko_int_t stop, ko_int_t step, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_range_it_t *o = reinterpret_cast<ko_obj_range_it_t *>(iter_buf);
    o->base.type = &ko_type_range_it;
    o->cur = cur;
    o->stop = stop;
    o->step = step;
    return KO_OBJ_FROM_PTR(o);
}

// Gives the range struct behind o: o itself for an exact range, otherwise its native range base.
// Raises TypeError when there is none, so callers need no null check.
static ko_obj_range_t *native_range(ko_obj_t o) {
    if (ko_obj_is_exact_type(o, &ko_type_range)) {
        return static_cast<ko_obj_range_t *>(KO_OBJ_TO_PTR(o));
    }
    ko_obj_t n = ko_obj_cast_to_native_base(o, &ko_type_range);
    if (n == KO_OBJ_NULL) {
        ko_raise_TypeError(nullptr);
    }
    return static_cast<ko_obj_range_t *>(KO_OBJ_TO_PTR(n));
}

// Computed in 64 bits: bounds far apart never give a wrapped length. At most 2^32 - 1.
static int64_t range_len(const ko_obj_range_t *self) {
    // Rounds the distance up to whole steps. range(0, 10, 3) gives 10 - 0 + 3 = 13, less 1 is 12,
    // and 12 / 3 = 4 items: 0, 3, 6, 9. Downwards, range(10, 0, -3) gives -13, plus 1 is -12, and
    // -12 / -3 is 4 again.
    int64_t len = static_cast<int64_t>(self->stop) - self->start + self->step;
    if (self->step > 0) {
        len -= 1;
    } else {
        len += 1;
    }
    len /= self->step;
    // Bounds that run against the step make the quotient zero or negative: range(5, 0) comes to -5
    // and counts as empty.
    return len < 0 ? 0 : len;
}

static void range_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_range_t *self = native_range(self_in);
    ko_printf(print, "range(%d, %d", static_cast<int>(self->start), static_cast<int>(self->stop));
    if (self->step == 1) {
        ko_print_str(print, ")");
    } else {
        ko_printf(print, ", %d)", static_cast<int>(self->step));
    }
}

// An argument as ko_obj_get_int gives it, a small int read in place.
static inline ko_int_t range_arg(ko_obj_t arg) {
    return ko_obj_is_small_int(arg) ? ko_obj_small_int_value(arg) : ko_obj_get_int(arg);
}

static ko_obj_t range_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 1, 3, false);
    ko_obj_range_t *o = ko_obj_malloc(ko_obj_range_t, type == &ko_type_range ? type : &ko_type_range);
    o->start = 0;
    o->step = 1;
    if (n_args == 1) {
        o->stop = range_arg(args[0]);
    } else {
        o->start = range_arg(args[0]);
        o->stop = range_arg(args[1]);
        if (n_args == 3) {
            o->step = range_arg(args[2]);
            // range_len divides by the step, so zero is refused here, before the object can be
            // used.
            if (o->step == 0) {
                ko_raise_ValueError_varg(KO_ERROR_TEXT("%q step cannot be zero"), KO_QSTR_range);
            }
        }
    }
    return KO_OBJ_FROM_PTR(o);
}

// Lengths and items are computed in 64 bits; a value outside the signed 32-bit range goes to the
// long long constructor instead of being cut down.
static ko_obj_t new_int64(int64_t v) {
    return (v >= INT32_MIN && v <= INT32_MAX) ? ko_obj_new_int(static_cast<ko_int_t>(v)) : ko_obj_new_int_from_ll(v);
}

static ko_obj_t range_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_range_t *self = native_range(self_in);
    int64_t len = range_len(self);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(len > 0);
        case KO_UNARY_OP_LEN: return new_int64(len);
        default: return KO_OBJ_NULL;
    }
}

static ko_int_t range_bound(int64_t v) {
    if (v > INT32_MAX || v < INT32_MIN) {
        ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("small int overflow"));
    }
    return static_cast<ko_int_t>(v);
}

static ko_obj_t range_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    // Only the sentinel asks for a read. Stores and deletes are answered with null, so items
    // cannot be assigned.
    if (value != KO_OBJ_SENTINEL) {
        return KO_OBJ_NULL;
    }
    ko_obj_range_t *self = native_range(self_in);
    int64_t len = range_len(self);
    if (ko_obj_is_exact_type(index, &ko_type_slice)) {
        ko_bound_slice_t s;
        ko_obj_slice_indices(index, static_cast<ko_int_t>(len > INT32_MAX ? INT32_MAX : len), &s);
        ko_obj_range_t *o = ko_obj_malloc(ko_obj_range_t, &ko_type_range);
        // Maps slice positions to values: range(0, 10, 2)[1:3] starts at 0 + 1 * 2 = 2, stops at 0
        // + 3 * 2 = 6 and steps by 1 * 2 = 2, giving 2 and 4. The products are taken in 64 bits,
        // and range_bound raises OverflowError when a result does not fit in 32.
        o->start = range_bound(self->start + static_cast<int64_t>(s.start) * self->step);
        o->stop = range_bound(self->start + static_cast<int64_t>(s.stop) * self->step);
        o->step = range_bound(static_cast<int64_t>(s.step) * self->step);
        return KO_OBJ_FROM_PTR(o);
    }
    int64_t i;
    if (len <= INT32_MAX) {
        i = static_cast<int64_t>(ko_get_index(self->base.type, static_cast<size_t>(len), index, false));
    } else {
        // Lengths past the signed machine range are indexed in 64 bits.
        i = ko_obj_get_int(index);
        if (i < 0) {
            i += len;
        }
        if (i < 0 || i >= len) {
            ko_raise_IndexError_varg(KO_ERROR_TEXT("%q out of range"), KO_QSTR_index);
        }
    }
    return new_int64(self->start + i * self->step);
}

static ko_obj_t range_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_range_t *o = native_range(o_in);
    return ko_obj_new_range_iterator(o->start, o->stop, o->step, iter_buf);
}

static void range_attr(ko_obj_t o_in, qstr attr, ko_obj_t *dest) {
    // dest[0] is null on a load. Stores and deletes return with dest untouched, as does a load of
    // an unknown name.
    if (dest[0] != KO_OBJ_NULL) {
        return;
    }
    ko_obj_range_t *o = static_cast<ko_obj_range_t *>(KO_OBJ_TO_PTR(o_in));
    if (attr == KO_QSTR_start) {
        dest[0] = ko_obj_new_int(o->start);
    } else if (attr == KO_QSTR_stop) {
        dest[0] = ko_obj_new_int(o->stop);
    } else if (attr == KO_QSTR_step) {
        dest[0] = ko_obj_new_int(o->step);
    }
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_range, KO_QSTR_range, KO_TYPEFLAG_NONE, make_new, range_make_new, attr, range_attr,
                         print, range_print, unary_op, range_unary_op, subscr, range_subscr, iter, range_getiter);
