// Slice objects: resolution against a length, indices(), attributes and printing.
#include "py/objslice.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// Makes slice objects that keep start, stop and step exactly as given, and turns them into numbers
// only when a length is known. Both the indices() method and callers in C++ go through
// ko_obj_slice_indices, which fills in the defaults for None, offsets negative positions and
// clamps. The constructor and ko_obj_slice_plain both build their result here. No conversion or
// range check happens at creation, so errors in the parts show up on use.
ko_obj_t ko_obj_new_slice(ko_obj_t ostart, ko_obj_t ostop, ko_obj_t ostep) {
    ko_obj_slice_t *o = ko_obj_malloc(ko_obj_slice_t, &ko_type_slice);
    o->start = ostart;
    o->stop = ostop;
    o->step = ostep;
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_slice_plain(ko_obj_t self_in) {
    const ko_obj_slice_t *self = static_cast<const ko_obj_slice_t *>(KO_OBJ_TO_PTR(self_in));
    // In the order ko_obj_slice_indices converts them.
    ko_obj_t step = ko_obj_plain_int(self->step);
    ko_obj_t start = ko_obj_plain_int(self->start);
    ko_obj_t stop = ko_obj_plain_int(self->stop);
    // Identity of the three parts is enough to see that no conversion took place, and then no new
    // object is made.
    if (start == self->start && stop == self->stop && step == self->step) {
        return self_in;
    }
    return ko_obj_new_slice(start, stop, step);
}

static int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

void ko_obj_slice_indices(ko_obj_t self_in, ko_int_t length, ko_bound_slice_t *result) {
    ko_obj_slice_t *self = static_cast<ko_obj_slice_t *>(KO_OBJ_TO_PTR(self_in));
    ko_int_t step = 1;
    if (self->step != ko_const_none) {
        // The step is converted before the bounds, because its sign decides their defaults and
        // limits.
        step = ko_obj_get_int(self->step);
        if (step == 0) {
            ko_raise_ValueError_varg(KO_ERROR_TEXT("%q step cannot be zero"), KO_QSTR_slice);
        }
    }
    ko_int_t start, stop;
    // Negative positions are offset in 64 bits: s + length never wraps.
    auto from_end = [length](ko_obj_t o) {
        int64_t s = ko_obj_get_int(o);
        if (s < 0) {
            s += length;
        }
        return s;
    };
    // Going up, both bounds are clamped to 0..length: for length 5, a start of -2 becomes 3 and a
    // stop of 9 becomes 5.
    if (step > 0) {
        start = self->start == ko_const_none ? 0 : static_cast<ko_int_t>(clamp64(from_end(self->start), 0, length));
        stop = self->stop == ko_const_none ? length : static_cast<ko_int_t>(clamp64(from_end(self->stop), 0, length));
    } else {
        // Going down, the limits are -1..length - 1, where -1 means just before the first item.
        // For length 5 with both bounds None this gives 4 and -1; for length 0 both are -1 and
        // nothing is selected.
        start = self->start == ko_const_none ? length - 1
                                             : static_cast<ko_int_t>(clamp64(from_end(self->start), -1, length - 1));
        stop = self->stop == ko_const_none ? -1 : static_cast<ko_int_t>(clamp64(from_end(self->stop), -1, length - 1));
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}

static ko_obj_t slice_unary_op(ko_unary_op_t op, ko_obj_t o_in) {
    (void)op;
    (void)o_in;
    return KO_OBJ_NULL;
}

static ko_obj_t slice_indices(ko_obj_t self_in, ko_obj_t length_obj) {
    ko_bound_slice_t b;
    ko_obj_slice_indices(self_in, ko_obj_get_int(length_obj), &b);
    ko_obj_t items[3] = {ko_obj_new_small_int(b.start), ko_obj_new_small_int(b.stop), ko_obj_new_small_int(b.step)};
    return ko_obj_new_tuple(3, items);
}
static KO_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static void slice_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    // A filled dest[0] on entry asks for a store or delete; leaving it untouched declines that, so
    // the parts are read-only.
    if (dest[0] != KO_OBJ_NULL) {
        return;
    }
    ko_obj_slice_t *self = static_cast<ko_obj_slice_t *>(KO_OBJ_TO_PTR(self_in));
    if (attr == KO_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == KO_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == KO_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == KO_QSTR_indices) {
        dest[0] = KO_OBJ_FROM_PTR(&slice_indices_obj);
        // The method and self together form a bound method, ready to be called with the length.
        dest[1] = self_in;
    }
}

static ko_obj_t slice_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    if (type != &ko_type_slice) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("Cannot subclass slice"));
    }
    ko_arg_check_num(n_args, n_kw, 1, 3, false);
    ko_obj_t start = ko_const_none, stop, step = ko_const_none;
    // A single argument is the stop, not the start, so slice(5) has None for start and step.
    if (n_args == 1) {
        stop = args[0];
    } else {
        start = args[0];
        stop = args[1];
        if (n_args == 3) {
            step = args[2];
        }
    }
    return ko_obj_new_slice(start, stop, step);
}

static void slice_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_slice_t *o = static_cast<ko_obj_slice_t *>(KO_OBJ_TO_PTR(o_in));
    ko_print_str(print, "slice(");
    ko_obj_print_helper(print, o->start, PRINT_REPR);
    ko_print_str(print, ", ");
    ko_obj_print_helper(print, o->stop, PRINT_REPR);
    ko_print_str(print, ", ");
    ko_obj_print_helper(print, o->step, PRINT_REPR);
    ko_print_str(print, ")");
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_slice, KO_QSTR_slice, KO_TYPEFLAG_NONE, unary_op, slice_unary_op, attr, slice_attr,
                         make_new, slice_make_new, print, slice_print);
