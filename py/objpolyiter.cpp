#include "py/objpolyiter.h"

static ko_obj_t polymorph_it_iternext(ko_obj_t self_in) {
    ko_obj_polymorph_iter_t *self = static_cast<ko_obj_polymorph_iter_t *>(KO_OBJ_TO_PTR(self_in));
    return self->iternext(self_in);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_polymorph_iter, KO_QSTR_iterator, KO_TYPEFLAG_ITER_NEXT,
    iter, static_cast<ko_iternext_fun_t>(polymorph_it_iternext));
