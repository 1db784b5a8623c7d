// Module objects: attribute lookup in their globals, printing, and the making of new modules.
#include "py/objmodule.h"

#include "py/builtin.h"
#include "py/emitglue.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"

// Serves loads, stores and deletes on a module's globals, with detours for built-in modules whose
// globals are fixed. Handlers share the dest pair: dest[0] null on entry asks for a load,
// otherwise dest[1] is the value to store, or null to delete, and clearing dest[0] reports that
// the change was made. A load tries the globals, then the module's own hook or the delegation
// table. New modules are published in the loaded-modules dict of the interpreter state, which is
// also where a repeated request finds them.
static ko_map_elem_t *globals_lookup(ko_obj_dict_t *globals, qstr attr) {
    return ko_map_lookup(&globals->map, ko_obj_new_qstr(attr), KO_MAP_LOOKUP);
}

static void module_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_dict_t *globals = ko_obj_module_get_globals(self_in);
    const char *name = "";
    ko_map_elem_t *elem = globals_lookup(globals, KO_QSTR___name__);
    if (elem != nullptr) {
        name = ko_obj_str_get_str(elem->value);
    }
    elem = globals_lookup(globals, KO_QSTR___file__);
    if (elem != nullptr) {
        ko_printf(print, "<module '%s' from '%s'>", name, ko_obj_str_get_str(elem->value));
    } else {
        ko_printf(print, "<module '%s'>", name);
    }
}

const ko_module_delegation_entry_t ko_builtin_module_delegation_table[] = {
    {KO_ROM_PTR(&ko_module_sys), ko_module_sys_attr},
};

// Matches the module by object identity. With no entry for it, dest stays as it was: a load then
// reads as an absent attribute, and a store as one nobody handled.
void module_attr_try_delegation(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    for (const ko_module_delegation_entry_t &entry : ko_builtin_module_delegation_table) {
        if (entry.mod == self_in) {
            entry.fun(self_in, attr, dest);
            return;
        }
    }
}

// The 0 that ends keys means name 0 cannot be served. With keys {a, b, 0} and attr b, the match is
// at i = 1 and values[1] is read or replaced. A delete arrives with dest[1] null, so it leaves the
// value null, which later loads see as absent.
void ko_module_generic_attr(qstr attr, ko_obj_t *dest, const uint16_t *keys, ko_obj_t *values) {
    for (size_t i = 0; keys[i] != 0; ++i) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == KO_OBJ_NULL) {
            dest[0] = values[i];
        } else {
            values[i] = dest[1];
            dest[0] = KO_OBJ_NULL;
        }
        return;
    }
}

// The order of the load branches matters: a real entry in the globals wins over the special names,
// and a module that defines the hook does not reach the delegation table for missing names.
static void module_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    ko_obj_dict_t *globals = ko_obj_module_get_globals(self_in);
    if (dest[0] == KO_OBJ_NULL) {
        ko_map_elem_t *elem = globals_lookup(globals, attr);
        if (elem != nullptr) {
            dest[0] = elem->value;
        } else if (attr == KO_QSTR___dict__) {
            dest[0] = KO_OBJ_FROM_PTR(globals);
        } else if (attr == KO_QSTR___getattr__) {
            // The module-level hook is never asked for its own name.
            module_attr_try_delegation(self_in, attr, dest);
        } else if ((elem = globals_lookup(globals, KO_QSTR___getattr__)) != nullptr) {
            dest[0] = ko_call_function_1(elem->value, ko_obj_new_qstr(attr));
        } else {
            module_attr_try_delegation(self_in, attr, dest);
        }
        return;
    }
    if (globals->map.is_fixed) {
        if (globals != &ko_module_builtins_globals) {
            // A built-in module's names are fixed; only its delegated names can change.
            module_attr_try_delegation(self_in, attr, dest);
            return;
        }
        // Stores into builtins go to the override dict, which global-name lookups consult.
        if (KO_STATE_VM(ko_module_builtins_override_dict) == nullptr) {
            KO_STATE_VM(ko_module_builtins_override_dict) =
                static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(ko_obj_new_dict(1)));
        }
        globals = KO_STATE_VM(ko_module_builtins_override_dict);
    }
    // For builtins, globals now points at the override dict, so a delete acts on an override and
    // leaves the fixed entry in place.
    if (dest[1] == KO_OBJ_NULL) {
        ko_obj_dict_delete(KO_OBJ_FROM_PTR(globals), ko_obj_new_qstr(attr));
    } else {
        ko_obj_dict_store(KO_OBJ_FROM_PTR(globals), ko_obj_new_qstr(attr), dest[1]);
    }
    dest[0] = KO_OBJ_NULL;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_module, KO_QSTR_module, KO_TYPEFLAG_NONE, print, module_print, attr, module_attr);

ko_obj_t ko_obj_new_module(qstr module_name) {
    ko_map_t *loaded = &KO_STATE_VM(ko_loaded_modules_dict).map;
    ko_obj_t key = ko_obj_new_qstr(module_name);
    ko_map_elem_t *elem = ko_map_lookup(loaded, key, KO_MAP_LOOKUP);
    // An entry whose value is null counts as not loaded, and a new module is made for it.
    if (elem != nullptr && elem->value != KO_OBJ_NULL) {
        return elem->value;
    }
    // The module is made before its entry is reserved, so a failed allocation leaves no entry
    // without a value behind. Its record has room for the module context the loader fills.
    ko_obj_module_t *o =
        static_cast<ko_obj_module_t *>(ko_obj_malloc_helper(sizeof(ko_module_context_t), &ko_type_module));
    o->globals = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(ko_obj_new_dict(1)));
    ko_obj_dict_store(KO_OBJ_FROM_PTR(o->globals), ko_obj_new_qstr(KO_QSTR___name__), key);
    // Adding if not found covers both cases that get here, a missing entry and one with a null
    // value. Publishing comes last, so a lookup cannot find a module that still lacks its globals.
    ko_map_lookup(loaded, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = KO_OBJ_FROM_PTR(o);
    return KO_OBJ_FROM_PTR(o);
}
