// The iterator over an object with __getitem__ but no __iter__: indexes from 0 until StopIteration or IndexError.
#include "py/objgetitemiter.h"

#include "py/objexcept.h"
#include "py/runtime.h"

struct ko_obj_getitem_iter_t {
    ko_obj_base_t base;
    ko_obj_t args[3];  // the method, its self or null, the next index
};
static_assert(sizeof(ko_obj_getitem_iter_t) <= sizeof(ko_obj_iter_buf_t), "fits the caller's buffer");

static ko_obj_t it_iternext(ko_obj_t self_in) {
    ko_obj_getitem_iter_t *self = static_cast<ko_obj_getitem_iter_t *>(KO_OBJ_TO_PTR(self_in));
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t value = ko_call_method_n_kw(1, 0, self->args);
        self->args[2] = ko_obj_new_small_int(ko_obj_small_int_value(self->args[2]) + 1);
        nlr_pop();
        return value;
    }
    // Only these two exact types end the iteration; a subclass of either goes through.
    const ko_obj_type_t *exc_type = ko_obj_get_type(KO_OBJ_FROM_PTR(nlr.ret_val));
    if (exc_type == &ko_type_StopIteration || exc_type == &ko_type_IndexError) {
        return KO_OBJ_NULL;
    }
    nlr_jump(nlr.ret_val);
}

KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, ko_type_it, KO_QSTR_iterator, KO_TYPEFLAG_ITER_NEXT, iter,
                                 static_cast<ko_iternext_fun_t>(it_iternext));

ko_obj_t ko_obj_new_getitem_iter(const ko_obj_t *fun, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_getitem_iter_t *o = reinterpret_cast<ko_obj_getitem_iter_t *>(iter_buf);
    o->base.type = &ko_type_it;
    o->args[0] = fun[0];
    o->args[1] = fun[1];
    o->args[2] = ko_obj_new_small_int(0);
    return KO_OBJ_FROM_PTR(o);
}
