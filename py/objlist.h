// Lists.
#pragma once

#include "py/obj.h"

extern const ko_obj_type_t ko_type_list;

void ko_obj_list_get(ko_obj_t self_in, size_t *len, ko_obj_t **items);
void ko_obj_list_init(ko_obj_list_t *o, size_t n);
ko_obj_t ko_obj_new_list(size_t n, const ko_obj_t *items);
ko_obj_t ko_obj_list_append(ko_obj_t self_in, ko_obj_t arg);
void ko_obj_list_set_len(ko_obj_t self_in, size_t len);
// index already clamped to 0..len by the caller.
void ko_obj_list_insert(ko_obj_t self_in, size_t index, ko_obj_t obj);
// index already resolved to 0..len - 1 by the caller.
ko_obj_t ko_obj_list_pop(ko_obj_t self_in, size_t index);
void ko_obj_list_store(ko_obj_t self_in, ko_obj_t index, ko_obj_t value);
ko_obj_t ko_obj_list_remove(ko_obj_t self_in, ko_obj_t value);
ko_obj_t ko_obj_list_clear(ko_obj_t self_in);
// list.sort(*, key=None, reverse=False), and the engine of sorted().
ko_obj_t ko_obj_list_sort(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args);
// Sorts the slots after head up to and including tail.
void ko_quicksort(ko_obj_t *head, ko_obj_t *tail, ko_obj_t key_fn, ko_obj_t binop_less_result);
ko_obj_t ko_obj_new_list_iterator(ko_obj_t list, size_t cur, ko_obj_iter_buf_t *iter_buf);
// A list's iterator (of type ko_type_polymorph_iter), and its step, which the interpreter's loop
// takes in place.
struct ko_obj_list_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_obj_t list;
    size_t cur;
};
ko_obj_t ko_obj_list_it_iternext(ko_obj_t self_in);
ko_obj_t ko_obj_list_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
