// Cells: the boxes of the variables a function shares with its closures.
#include "py/objsingleton.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_cell, KO_QSTR_, KO_TYPEFLAG_NONE);

ko_obj_t ko_obj_new_cell(ko_obj_t obj) {
    ko_obj_cell_t *o = ko_obj_malloc(ko_obj_cell_t, &ko_type_cell);
    o->obj = obj;
    return KO_OBJ_FROM_PTR(o);
}
