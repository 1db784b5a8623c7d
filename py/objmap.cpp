// The map iterator.
#include "py/objmap.h"

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/runtime.h"

// Calls a function on one item from each of several iterators per step, so results are computed as
// they are asked for. The constructor turns the iterable arguments into iterators once, and each
// step pulls from them in argument order.
struct ko_obj_map_t {
    ko_obj_base_t base;
    size_t n_iters;
    ko_obj_t fun;
    ko_obj_t iters[];
};

static ko_obj_t map_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 2, KO_OBJ_FUN_ARGS_MAX, false);
    // The minimum of two arguments keeps n_args - 1 from wrapping.
    ko_obj_map_t *o = ko_obj_malloc_var(ko_obj_map_t, iters, ko_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; ++i) {
        o->iters[i] = ko_getiter(args[i + 1], nullptr);
    }
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t map_iternext(ko_obj_t self_in) {
    ko_obj_map_t *self = static_cast<ko_obj_map_t *>(KO_OBJ_TO_PTR(self_in));
    ko_obj_t *nextses = m_new(ko_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; ++i) {
        ko_obj_t next = ko_iternext(self->iters[i]);
        // The first iterator to end stops the round, and items already taken in it are dropped:
        // for map(f, [1, 2, 3], [10, 20]) the third round takes 3, finds the second list ended and
        // makes no call.
        if (next == KO_OBJ_NULL) {
            m_del(ko_obj_t, nextses, self->n_iters);
            return KO_OBJ_NULL;
        }
        nextses[i] = next;
    }
    return ko_call_function_n_kw(self->fun, self->n_iters, 0, nextses);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_map, KO_QSTR_map, KO_TYPEFLAG_ITER_NEXT, make_new, map_make_new, iter,
                         static_cast<ko_iternext_fun_t>(map_iternext));
