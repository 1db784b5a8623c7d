// Type objects, user classes and their instances.
#pragma once

#include "py/obj.h"

// The call slot of every user class, and whether an instance provides __call__.
ko_obj_t ko_obj_instance_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
bool ko_obj_instance_is_callable(ko_obj_t self_in);

struct ko_obj_instance_t {
    ko_obj_base_t base;
    ko_map_t members;
    ko_obj_t subobj[];
};

// A fresh instance of a user class; its native base, when it has one, is reported through native_base.
ko_obj_instance_t *ko_obj_new_instance(const ko_obj_type_t *cls, const ko_obj_type_t **native_base);
