// Attribute tuples: the layout is ko_obj_attrtuple_t of py/builtin.h, the field names after the items.
#pragma once

#include "py/obj.h"

extern const ko_obj_type_t ko_type_attrtuple;
void ko_obj_attrtuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind);
void ko_obj_attrtuple_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest);
