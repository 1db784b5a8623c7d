// The reversed iterator.
#include "py/objreversed.h"

#include "py/argcheck.h"
#include "py/runtime.h"

// Walks a sequence backwards by index, or hands over to the object's own __reversed__ when it has
// one. The length is read once, at construction, and each step subscripts the sequence afresh, so
// no items are copied in advance.
struct ko_obj_reversed_t {
    ko_obj_base_t base;
    ko_obj_t seq;
    // One past the next index to give, 0 when finished: length 3 gives 2, 1, 0. Being unsigned, it
    // must be tested before it is lowered.
    ko_uint_t cur_index;
};

static ko_obj_t reversed_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    ko_obj_t dest[2];
    ko_load_method_maybe(args[0], KO_QSTR___reversed__, dest);
    if (dest[0] != KO_OBJ_NULL) {
        return ko_call_method_n_kw(0, 0, dest);
    }
    ko_obj_reversed_t *o = ko_obj_malloc(ko_obj_reversed_t, type);
    o->seq = args[0];
    o->cur_index = static_cast<ko_uint_t>(ko_obj_get_int(ko_obj_len(args[0])));
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t reversed_iternext(ko_obj_t self_in) {
    ko_obj_reversed_t *self = static_cast<ko_obj_reversed_t *>(KO_OBJ_TO_PTR(self_in));
    if (self->cur_index == 0) {
        return KO_OBJ_NULL;
    }
    self->cur_index -= 1;
    return ko_obj_subscr(self->seq, ko_obj_new_small_int(static_cast<ko_int_t>(self->cur_index)), KO_OBJ_SENTINEL);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_reversed, KO_QSTR_reversed, KO_TYPEFLAG_ITER_NEXT, make_new, reversed_make_new, iter,
                         static_cast<ko_iternext_fun_t>(reversed_iternext));
