// Tuples.
#pragma once

#include "py/obj.h"

extern const ko_obj_type_t ko_type_tuple;

struct ko_rom_obj_tuple_t {
    ko_obj_base_t base;
    size_t len;
    ko_rom_obj_t items[];
};

extern const ko_rom_obj_tuple_t ko_const_empty_tuple_obj;
#define ko_const_empty_tuple (KO_OBJ_FROM_PTR(&ko_const_empty_tuple_obj))

ko_obj_t ko_obj_new_tuple(size_t n, const ko_obj_t *items);
ko_obj_t ko_obj_tuple_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf);
void ko_obj_tuple_get(ko_obj_t self_in, size_t *len, ko_obj_t **items);
