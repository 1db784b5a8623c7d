// Dicts.
#pragma once

#include "py/map.h"
#include "py/obj.h"

void ko_obj_dict_init(ko_obj_dict_t *dict, size_t n_args);
ko_obj_t ko_obj_new_dict(size_t n_args);
size_t ko_obj_dict_len(ko_obj_t self_in);
ko_obj_t ko_obj_dict_get(ko_obj_t self_in, ko_obj_t index);
ko_obj_t ko_obj_dict_store(ko_obj_t self_in, ko_obj_t key, ko_obj_t value);
ko_obj_t ko_obj_dict_delete(ko_obj_t self_in, ko_obj_t key);
