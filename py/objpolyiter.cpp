// The two iterator types whose instances carry their own next-item function, one of them with a finaliser.
#include "py/objpolyiter.h"

#include "py/map.h"
#include "py/objfun.h"

// Lets many kinds of iterator share a type by calling the function stored in the instance. The
// step function receives the iterator itself, so it can cast it to a larger struct that begins
// with the same fields and keep its state there.
static ko_obj_t polymorph_it_iternext(ko_obj_t self_in) {
    ko_obj_polymorph_iter_t *self = static_cast<ko_obj_polymorph_iter_t *>(KO_OBJ_TO_PTR(self_in));
    return self->iternext(self_in);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_polymorph_iter, KO_QSTR_iterator, KO_TYPEFLAG_ITER_NEXT, iter,
                         static_cast<ko_iternext_fun_t>(polymorph_it_iternext));

// Reached as __del__ through the locals of the finaliser type alone, since the plain iterator has
// no finaliser field to read.
static ko_obj_t polymorph_it_del(ko_obj_t self_in) {
    auto *self = static_cast<ko_obj_polymorph_iter_with_finaliser_t *>(KO_OBJ_TO_PTR(self_in));
    return self->finaliser(self_in);
}
static KO_DEFINE_CONST_FUN_OBJ_1(polymorph_it_del_obj, polymorph_it_del);

static const ko_rom_map_elem_t polymorph_it_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&polymorph_it_del_obj)},
};
static KO_DEFINE_CONST_DICT(polymorph_it_locals_dict, polymorph_it_locals_dict_table);

// The same step dispatcher serves here because both structs place iternext right after the header.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_polymorph_iter_with_finaliser, KO_QSTR_iterator, KO_TYPEFLAG_ITER_NEXT, iter,
                         static_cast<ko_iternext_fun_t>(polymorph_it_iternext), locals_dict, &polymorph_it_locals_dict);
