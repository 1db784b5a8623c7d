// Bound methods: a function and the self it receives first.
#pragma once

#include "py/obj.h"

struct ko_obj_bound_meth_t {
    ko_obj_base_t base;
    ko_obj_t meth;
    ko_obj_t self;
};

extern const ko_obj_type_t ko_type_bound_meth;

ko_obj_t ko_obj_new_bound_meth(ko_obj_t meth, ko_obj_t self);
