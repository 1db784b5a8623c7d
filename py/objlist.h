// Lists.
#pragma once

#include "py/obj.h"

extern const ko_obj_type_t ko_type_list;

void ko_obj_list_get(ko_obj_t self_in, size_t *len, ko_obj_t **items);
void ko_obj_list_init(ko_obj_list_t *o, size_t n);
ko_obj_t ko_obj_new_list(size_t n, const ko_obj_t *items);
ko_obj_t ko_obj_list_append(ko_obj_t self_in, ko_obj_t arg);
void ko_obj_list_set_len(ko_obj_t self_in, size_t len);
