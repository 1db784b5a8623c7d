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
// Gives a tuple the caller has just made and shared with nobody back to the heap.
void ko_obj_tuple_del(ko_obj_t self_in);
ko_obj_t ko_obj_tuple_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf);
void ko_obj_tuple_get(ko_obj_t self_in, size_t *len, ko_obj_t **items);
// The tuple layout: tuples, named tuples and attribute tuples.
bool ko_obj_is_tuple_compatible(ko_const_obj_t o);

ko_obj_t ko_obj_tuple_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
void ko_obj_tuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind);
ko_obj_t ko_obj_tuple_unary_op(ko_unary_op_t op, ko_obj_t self_in);
ko_obj_t ko_obj_tuple_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs);
ko_obj_t ko_obj_tuple_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value);
