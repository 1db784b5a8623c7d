// The filter iterator.
#include "py/objfilter.h"

#include "py/argcheck.h"
#include "py/runtime.h"

// Wraps an iterator and yields those of its items that pass a test, one per call of
// filter_iternext. Construction takes the function and the iterable, and turns the latter into an
// iterator at once; items are pulled only on demand.
struct ko_obj_filter_t {
    ko_obj_base_t base;
    ko_obj_t fun;
    ko_obj_t iter;
};

static ko_obj_t filter_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 2, 2, false);
    ko_obj_filter_t *o = ko_obj_malloc(ko_obj_filter_t, type);
    o->fun = args[0];
    o->iter = ko_getiter(args[1], nullptr);
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t filter_iternext(ko_obj_t self_in) {
    ko_obj_filter_t *self = static_cast<ko_obj_filter_t *>(KO_OBJ_TO_PTR(self_in));
    ko_obj_t next;
    while ((next = ko_iternext(self->iter)) != KO_OBJ_NULL) {
        // With None as the function, the item's own truth decides. The function's result is only
        // tested; the item itself is returned.
        ko_obj_t val = self->fun == ko_const_none ? next : ko_call_function_n_kw(self->fun, 1, 0, &next);
        if (ko_obj_is_true(val)) {
            return next;
        }
    }
    // Null from the inner iterator is passed on as the end of this one.
    return KO_OBJ_NULL;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_filter, KO_QSTR_filter, KO_TYPEFLAG_ITER_NEXT, make_new, filter_make_new, iter,
                         static_cast<ko_iternext_fun_t>(filter_iternext));
