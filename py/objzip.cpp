// The zip iterator.
#include "py/objzip.h"

#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Walks several iterables in step: zip_make_new gets an iterator for each argument up front, and
// zip_iternext takes one item from each, in argument order, until one runs out.
struct ko_obj_zip_t {
    ko_obj_base_t base;
    size_t n_iters;
    ko_obj_t iters[];
};

static ko_obj_t zip_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 0, KO_OBJ_FUN_ARGS_MAX, false);
    ko_obj_zip_t *o = ko_obj_malloc_var(ko_obj_zip_t, iters, ko_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; ++i) {
        o->iters[i] = ko_getiter(args[i], nullptr);
    }
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t zip_iternext(ko_obj_t self_in) {
    ko_obj_zip_t *self = static_cast<ko_obj_zip_t *>(KO_OBJ_TO_PTR(self_in));
    // Without iterators nothing could ever run out, and zip() would give empty tuples forever.
    if (self->n_iters == 0) {
        return KO_OBJ_NULL;
    }
    ko_obj_t tuple = ko_obj_new_tuple(self->n_iters, nullptr);
    ko_obj_tuple_t *t = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(tuple));
    for (size_t i = 0; i < self->n_iters; ++i) {
        ko_obj_t next = ko_iternext(self->iters[i]);
        // The shortest input ends the walk; items already taken from earlier iterators in this
        // step are lost with the unfinished tuple.
        if (next == KO_OBJ_NULL) {
            ko_obj_tuple_del(tuple);
            return KO_OBJ_NULL;
        }
        t->items[i] = next;
    }
    return tuple;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_zip, KO_QSTR_zip, KO_TYPEFLAG_ITER_NEXT, make_new, zip_make_new, iter,
                         static_cast<ko_iternext_fun_t>(zip_iternext));
