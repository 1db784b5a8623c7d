// Dicts, ordered dicts and their views.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// Declares how dicts are created, read, changed and copied, and how a view is made from a dict and
// a kind that selects its items, keys or values.
extern const ko_obj_type_t ko_type_ordereddict;
extern const ko_obj_type_t ko_type_dict_view;
extern const ko_obj_dict_t ko_const_empty_dict_obj;

// The fixed underlying type keeps a kind to one byte.
typedef enum : uint8_t {
    KO_DICT_VIEW_ITEMS = 0,
    KO_DICT_VIEW_KEYS = 1,
    KO_DICT_VIEW_VALUES = 2,
} ko_dict_view_kind_t;

void ko_obj_dict_init(ko_obj_dict_t *dict, size_t n_args);
ko_obj_t ko_obj_new_dict(size_t n_args);
size_t ko_obj_dict_len(ko_obj_t self_in);
ko_obj_t ko_obj_dict_get(ko_obj_t self_in, ko_obj_t index);
ko_obj_t ko_obj_dict_store(ko_obj_t self_in, ko_obj_t key, ko_obj_t value);
ko_obj_t ko_obj_dict_delete(ko_obj_t self_in, ko_obj_t key);
ko_obj_t ko_obj_dict_copy(ko_obj_t self_in);
bool ko_obj_is_dict_or_ordereddict(ko_const_obj_t o);
// Shares its signature with the other make_new functions, so it can fill that slot in a type.
ko_obj_t ko_obj_dict_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args);
ko_obj_t ko_obj_new_dict_view(ko_obj_t dict, ko_dict_view_kind_t kind);
