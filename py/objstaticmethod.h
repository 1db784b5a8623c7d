// staticmethod and classmethod wrappers.
#pragma once

#include "py/obj.h"

struct ko_obj_static_class_method_t {
    ko_obj_base_t base;
    ko_obj_t fun;
};

extern const ko_obj_type_t ko_type_staticmethod;
extern const ko_obj_type_t ko_type_classmethod;

// The constructor of both types: one positional argument, stored unchecked.
ko_obj_t static_class_method_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args);
