// The enumerate iterator.
#include "py/objenumerate.h"

#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Pairs what another iterator yields with a running count. Construction obtains that iterator and
// the starting count; each step then pulls one item and returns a (count, item) tuple, so nothing
// is read ahead.
struct ko_obj_enumerate_t {
    ko_obj_base_t base;
    ko_obj_t iter;
    ko_int_t cur;
};

static ko_obj_t enumerate_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_iterable, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_start, KO_ARG_INT, {.u_int = 0}},
    };
    // Filled in the order of allowed_args: the iterable, then the start, which is 0 when omitted.
    ko_arg_val_t vals[2];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, vals);
    ko_obj_enumerate_t *o = ko_obj_malloc(ko_obj_enumerate_t, type);
    o->iter = ko_getiter(vals[0].u_obj, nullptr);
    o->cur = vals[1].u_int;
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t enumerate_iternext(ko_obj_t self_in) {
    ko_obj_enumerate_t *self = static_cast<ko_obj_enumerate_t *>(KO_OBJ_TO_PTR(self_in));
    // Advancing the source first means that exhaustion leaves the count untouched.
    ko_obj_t next = ko_iternext(self->iter);
    if (next == KO_OBJ_NULL) {
        return KO_OBJ_NULL;
    }
    // The tuple takes the count before the increment: with start 5, the first item is paired with
    // 5 and cur becomes 6.
    ko_obj_t items[2] = {ko_obj_new_small_int(self->cur++), next};
    return ko_obj_new_tuple(2, items);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_enumerate, KO_QSTR_enumerate, KO_TYPEFLAG_ITER_NEXT, make_new, enumerate_make_new,
                         iter, static_cast<ko_iternext_fun_t>(enumerate_iternext));
