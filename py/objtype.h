// Type objects, user classes and their instances.
#pragma once

#include "py/obj.h"

// The call slot of every user class, and whether an instance provides __call__.
ko_obj_t ko_obj_instance_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
bool ko_obj_instance_is_callable(ko_obj_t self_in);
