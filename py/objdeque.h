// collections.deque: a fixed-capacity ring of object words.
#pragma once

#include "py/obj.h"

// Filled slots run from i_get up to, but not including, i_put, wrapping at alloc, which is one
// more than the longest length allowed.
struct ko_obj_deque_t {
    ko_obj_base_t base;
    size_t alloc;
    size_t i_get;
    size_t i_put;
    ko_obj_t *items;
    uint32_t flags;
};

extern const ko_obj_type_t ko_type_deque;
extern const ko_obj_module_t ko_module_collections;
ko_obj_t ko_obj_deque_append(ko_obj_t self_in, ko_obj_t arg);
ko_obj_t ko_obj_deque_appendleft(ko_obj_t self_in, ko_obj_t arg);
ko_obj_t ko_obj_deque_extend(ko_obj_t self_in, ko_obj_t arg_in);
