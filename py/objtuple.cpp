#include "py/objtuple.h"

#include "py/objpolyiter.h"
#include "py/runtime.h"

KO_DEFINE_CONST_OBJ_TYPE(ko_type_tuple, KO_QSTR_tuple, KO_TYPEFLAG_JSON, iter, ko_obj_tuple_getiter);

const ko_rom_obj_tuple_t ko_const_empty_tuple_obj = {{&ko_type_tuple}, 0, {}};

ko_obj_t ko_obj_new_tuple(size_t n, const ko_obj_t *items) {
    if (n == 0) {
        return ko_const_empty_tuple;
    }
    ko_obj_tuple_t *o = ko_obj_malloc_var(ko_obj_tuple_t, items, ko_obj_t, n, &ko_type_tuple);
    o->len = n;
    if (items != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            o->items[i] = items[i];
        }
    }
    return KO_OBJ_FROM_PTR(o);
}

struct ko_obj_tuple_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_obj_tuple_t *tuple;
    size_t cur;
};
static_assert(sizeof(ko_obj_tuple_it_t) <= sizeof(ko_obj_iter_buf_t), "built in the caller's buffer");

static ko_obj_t tuple_it_iternext(ko_obj_t self_in) {
    ko_obj_tuple_it_t *self = static_cast<ko_obj_tuple_it_t *>(KO_OBJ_TO_PTR(self_in));
    if (self->cur < self->tuple->len) {
        return self->tuple->items[self->cur++];
    }
    return KO_OBJ_NULL;
}

ko_obj_t ko_obj_tuple_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_tuple_it_t *o = reinterpret_cast<ko_obj_tuple_it_t *>(iter_buf);
    o->base.type = &ko_type_polymorph_iter;
    o->iternext = tuple_it_iternext;
    o->tuple = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(o_in));
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

void ko_obj_tuple_get(ko_obj_t self_in, size_t *len, ko_obj_t **items) {
    ko_obj_tuple_t *self = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(self_in));
    *len = self->len;
    *items = self->items;
}
