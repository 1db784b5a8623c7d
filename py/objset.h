// Sets and frozensets.
#pragma once

#include "py/obj.h"

// A set object is a type header with its ko_set_t embedded, not pointed to.
struct ko_obj_set_t {
    ko_obj_base_t base;
    ko_set_t set;
};

extern const ko_obj_type_t ko_type_set;
extern const ko_obj_type_t ko_type_frozenset;

ko_obj_t ko_obj_new_set(size_t n_args, const ko_obj_t *items);
void ko_obj_set_store(ko_obj_t self_in, ko_obj_t item);
