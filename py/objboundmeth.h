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

// Calls meth with self before the n_args positionals and n_kw pairs of args; the joined array
// comes from the frame stack.
ko_obj_t ko_call_method_self_n_kw(ko_obj_t meth, ko_obj_t self, size_t n_args, size_t n_kw, const ko_obj_t *args);
