// Module objects: a namespace whose only content is its globals dict.
#pragma once

#include "py/obj.h"

extern const ko_obj_type_t ko_type_module;

// The module registered under module_name in the loaded-modules dict, or a new registered module
// whose globals hold only __name__.
ko_obj_t ko_obj_new_module(qstr module_name);
