// Properties: a getter, a setter and a deleter, each None when absent.
#pragma once

#include "py/obj.h"

struct ko_obj_property_t {
    ko_obj_base_t base;
    ko_obj_t proxy[3];
};

extern const ko_obj_type_t ko_type_property;

// The accessor array of a property: getter, setter, deleter.
const ko_obj_t *ko_obj_property_get(ko_obj_t self_in);
// The same, writing the number of accessors (always 3) to n_proxy.
const ko_obj_t *ko_obj_property_get(ko_obj_t self_in, size_t *n_proxy);
