#include "py/objboundmeth.h"

#include "py/malloc.h"
#include "py/runtime.h"

static ko_obj_t bound_meth_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_bound_meth_t *self = static_cast<ko_obj_bound_meth_t *>(KO_OBJ_TO_PTR(self_in));
    size_t n_total = n_args + 2 * n_kw;
    ko_obj_t *args2 = static_cast<ko_obj_t *>(ko_pystack_alloc(m_array_bytes(sizeof(ko_obj_t), n_total + 1)));
    args2[0] = self->self;
    for (size_t i = 0; i < n_total; ++i) {
        args2[i + 1] = args[i];
    }
    ko_obj_t res = ko_call_function_n_kw(self->meth, n_args + 1, n_kw, args2);
    ko_pystack_free(args2);
    return res;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_bound_meth, KO_QSTR_bound_method, KO_TYPEFLAG_NONE, call, bound_meth_call);

ko_obj_t ko_obj_new_bound_meth(ko_obj_t meth, ko_obj_t self) {
    ko_obj_bound_meth_t *o = ko_obj_malloc(ko_obj_bound_meth_t, &ko_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return KO_OBJ_FROM_PTR(o);
}
