// Module objects: a namespace whose only content is its globals dict.
#pragma once

#include "py/obj.h"

extern const ko_obj_type_t ko_type_module;

// The module registered under module_name in the loaded-modules dict, or a new registered module
// whose globals hold only __name__.
ko_obj_t ko_obj_new_module(qstr module_name);

// A built-in module by name from the built-in table, or with extensible from the table of the
// modules a file on the path may replace; null when absent. Runs the module's __init__, if any.
ko_obj_t ko_module_get_builtin(qstr module_name, bool extensible);

// The names of both tables, in their fixed order: help("modules") and import completion list them.
extern const ko_map_t ko_builtin_module_map;
extern const ko_map_t ko_builtin_extensible_module_map;

extern const ko_obj_module_t ko_module___main__;

// A built-in module whose attributes its fixed globals cannot hold is served by a function of the
// attr-slot form.
struct ko_module_delegation_entry_t {
    ko_rom_obj_t mod;
    ko_attr_fun_t fun;
};
extern const ko_module_delegation_entry_t ko_builtin_module_delegation_table[];
void module_attr_try_delegation(ko_obj_t self_in, qstr attr, ko_obj_t *dest);

// Serves the attributes listed in keys (16-bit names, ended by 0) from the parallel values; a
// null value is an absent attribute.
void ko_module_generic_attr(qstr attr, ko_obj_t *dest, const uint16_t *keys, ko_obj_t *values);
