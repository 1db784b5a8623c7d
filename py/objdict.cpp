#include "py/map.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_dict, KO_QSTR_dict, KO_TYPEFLAG_JSON);

#include "py/objdict.h"
#include "py/runtime.h"

void ko_obj_dict_init(ko_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &ko_type_dict;
    ko_map_init(&dict->map, n_args);
}

ko_obj_t ko_obj_new_dict(size_t n_args) {
    ko_obj_dict_t *o = ko_obj_malloc(ko_obj_dict_t, &ko_type_dict);
    ko_obj_dict_init(o, n_args);
    return KO_OBJ_FROM_PTR(o);
}

size_t ko_obj_dict_len(ko_obj_t self_in) {
    return static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(self_in))->map.used;
}

static void dict_check_writable(ko_obj_dict_t *self) {
    if (self->map.is_fixed) {
        ko_raise_TypeError(nullptr);
    }
}

ko_obj_t ko_obj_dict_get(ko_obj_t self_in, ko_obj_t index) {
    ko_obj_dict_t *self = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(self_in));
    ko_map_elem_t *elem = ko_map_lookup(&self->map, index, KO_MAP_LOOKUP);
    if (elem == nullptr) {
        ko_raise_type_arg(&ko_type_KeyError, index);
    }
    return elem->value;
}

ko_obj_t ko_obj_dict_store(ko_obj_t self_in, ko_obj_t key, ko_obj_t value) {
    ko_obj_dict_t *self = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(self_in));
    dict_check_writable(self);
    ko_map_lookup(&self->map, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

ko_obj_t ko_obj_dict_delete(ko_obj_t self_in, ko_obj_t key) {
    ko_obj_dict_t *self = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(self_in));
    dict_check_writable(self);
    if (ko_map_lookup(&self->map, key, KO_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        ko_raise_type_arg(&ko_type_KeyError, key);
    }
    return self_in;
}
