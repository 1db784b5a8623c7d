// The two constant singletons Ellipsis and NotImplemented, and the cell type.
#pragma once

#include "py/obj.h"

// Declares the record for named constants, which holds just a type and a name, and the one-slot
// cell, whose inline accessors read and replace its object.
struct ko_obj_singleton_t {
    ko_obj_base_t base;
    qstr name;
};

extern const ko_obj_type_t ko_type_singleton;
extern const ko_obj_singleton_t ko_const_ellipsis_obj;
extern const ko_obj_singleton_t ko_const_notimplemented_obj;
#define ko_const_ellipsis (KO_OBJ_FROM_PTR(&ko_const_ellipsis_obj))
#define ko_const_notimplemented (KO_OBJ_FROM_PTR(&ko_const_notimplemented_obj))

struct ko_obj_cell_t {
    ko_obj_base_t base;
    ko_obj_t obj;
};

extern const ko_obj_type_t ko_type_cell;

ko_obj_t ko_obj_new_cell(ko_obj_t obj);
// Like the setter, it casts without a type check, so self_in must be a cell.
inline ko_obj_t ko_obj_cell_get(ko_obj_t self_in) {
    return static_cast<ko_obj_cell_t *>(KO_OBJ_TO_PTR(self_in))->obj;
}
inline void ko_obj_cell_set(ko_obj_t self_in, ko_obj_t obj) {
    static_cast<ko_obj_cell_t *>(KO_OBJ_TO_PTR(self_in))->obj = obj;
}
